-- A database file as the first version wrote it: the settings, the block
-- lists, the address lists and the quarantine without source address.
create table groups (group_id integer primary key autoincrement, description varchar not null,
    created_date date default CURRENT_TIMESTAMP);
insert into groups (group_id, description) values (1, 'Database Version');
insert into groups (group_id, description) values (3, 'Administrator Account Details');
insert into groups (group_id, description) values (4, 'User Account Details');
insert into groups (group_id, description) values (5, 'RBLs - IP based');

create table configure (configure_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), name varchar unique,
    value varchar not null, created_date date default CURRENT_TIMESTAMP);
insert into configure (group_id, name, value) values (1, 'database_version', '1');
insert into configure (group_id, name, value) values (3, 'admin_username', 'admin');
insert into configure (group_id, name, value) values (3, 'admin_password', 'Old-Admin-Secret');
insert into configure (group_id, name, value) values (4, 'user_username', 'user');
insert into configure (group_id, name, value) values (4, 'user_password', 'Old-User-Secret');

create table rbl_list (rbl_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into rbl_list (group_id, value) values (5, 'old.zone.invalid');

create table white_listing (white_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into white_listing (group_id, value) values (7, 'friend@example.org');

create table black_listing (black_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into black_listing (group_id, value) values (9, 'spammer@example.com');

create table quarantined_by (quarantined_by_id integer primary key autoincrement, description varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into quarantined_by (description) values ('Vantrel');
insert into quarantined_by (description) values ('RBL');
insert into quarantined_by (description) values ('Black Listed');
insert into quarantined_by (description) values ('No MessageID');
insert into quarantined_by (description) values ('Vantrel(IP)');

create table quarantined (quarantined_id integer primary key autoincrement, email_from varchar not null,
    email_to varchar not null, email_subject varchar not null, email_body blob not null,
    quarantined_by_id integer constraint fk_blocked_by_id references quarantined_by(quarantined_by_id),
    created_date date default CURRENT_TIMESTAMP);
insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id)
    values ('spammer@example.com', 'alice@example.net', 'Old spam', 'Subject: Old spam', 3);
