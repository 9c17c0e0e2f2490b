-- A database file at version 30: every table of that version in the layout
-- its own steps left (added columns at the end), the white and black IP
-- lists already in dotted text, the trusted clients still stored as
-- integers (the address in network byte order, written signed or unsigned),
-- and a few rows of each kind of data an administrator keeps.
create table groups (group_id integer primary key autoincrement, description varchar not null,
    created_date date default CURRENT_TIMESTAMP);
insert into groups (group_id, description) values (1, 'Database Version');
insert into groups (group_id, description) values (3, 'Administrator Account Details');
insert into groups (group_id, description) values (4, 'User Account Details');
insert into groups (group_id, description) values (5, 'RBLs - IP based');
insert into groups (group_id, description) values (6, 'WhiteListing IPs');
insert into groups (group_id, description) values (7, 'WhiteListing From');
insert into groups (group_id, description) values (8, 'GrayListingFriends From');
insert into groups (group_id, description) values (9, 'BlackListing From');

create table configure (configure_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), name varchar unique,
    value varchar not null, created_date date default CURRENT_TIMESTAMP);
insert into configure (group_id, name, value) values (1, 'database_version', '30');
insert into configure (group_id, name, value) values (3, 'admin_username', 'admin');
insert into configure (group_id, name, value) values (3, 'admin_password', 'Old-Admin-Secret');
insert into configure (group_id, name, value) values (4, 'user_username', 'user');
insert into configure (group_id, name, value) values (4, 'user_password', 'Old-User-Secret');
insert into configure (group_id, name, value) values (5, 'Action', '1');
insert into configure (group_id, name, value) values (6, 'gray_listing', '1');
insert into configure (group_id, name, value) values (7, 'shutdown', '0');
insert into configure (group_id, name, value) values (8, 'todays_totals', '');
insert into configure (group_id, name, value) values (8, 'yesterday_totals', '');
insert into configure (group_id, name, value) values (8, 'last_report_datetime', '2020-05-01 10:00:00');
insert into configure (group_id, name, value) values (8, 'digest_report', '1');
insert into configure (group_id, name, value) values (8, 'digest_report_time', '12');
insert into configure (group_id, name, value) values (8, 'digest_report_grey', '1');
insert into configure (group_id, name, value) values (8, 'digest_report_vantrel', '1');
insert into configure (group_id, name, value) values (8, 'digest_report_rbl', '1');
insert into configure (group_id, name, value) values (8, 'digest_report_black', '1');
insert into configure (group_id, name, value) values (8, 'digest_report_custom', '1');
insert into configure (group_id, name, value) values (8, 'proxy_hostname', '');
insert into configure (group_id, name, value) values (8, 'proxy_port', '25');
insert into configure (group_id, name, value) values (8, 'mta_hostname', 'mail.example.net');
insert into configure (group_id, name, value) values (8, 'mta_port', '2525');
insert into configure (group_id, name, value) values (8, 'web_hostname', '');
insert into configure (group_id, name, value) values (8, 'web_port', '4044');
insert into configure (group_id, name, value) values (8, 'use_auto_report', '1');
insert into configure (group_id, name, value) values (8, 'use_auto_generate_user', '0');
insert into configure (group_id, name, value) values (8, 'SetupWizardComplete', 'yes');

create table rbl_list (rbl_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP, type integer default 0);
insert into rbl_list (group_id, value, type) values (5, 'site.zone.invalid', 0);
insert into rbl_list (group_id, value, type) values (5, 'links.zone.invalid', 1);

create table white_listing (white_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into white_listing (group_id, value) values (7, 'friend@example.org');

create table black_listing (black_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into black_listing (group_id, value) values (9, 'spammer@example.com');

create table email_header_type (email_header_type_id integer primary key autoincrement,
    description varchar unique, created_date date default CURRENT_TIMESTAMP);
insert into email_header_type (email_header_type_id, description) values (1, 'All Fields');
insert into email_header_type (email_header_type_id, description) values (2, 'E-mail From field');
insert into email_header_type (email_header_type_id, description) values (3, 'E-mail To field');
insert into email_header_type (email_header_type_id, description) values (4, 'E-mail Subject field');
insert into email_header_type (email_header_type_id, description) values (5, 'E-mail Header fields');
insert into email_header_type (email_header_type_id, description) values (6, 'E-mail Body fields');

create table search_type (search_type_id integer primary key autoincrement, description varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into search_type (search_type_id, description) values (1, 'Text');
insert into search_type (search_type_id, description) values (2, 'Regular Expression');

create table filter_black_listing (filter_black_id integer primary key autoincrement,
    email_header_type_id integer constraint fk_email_header_type_id references email_header_type(email_header_type_id),
    search_type_id integer constraint fk_search_type_id references search_type(search_type_id),
    description varchar unique, value varchar unique, created_date date default CURRENT_TIMESTAMP);
insert into filter_black_listing (email_header_type_id, search_type_id, description, value)
    values (4, 1, 'casino', 'casino');

create table filter_white_listing (filter_white_id integer primary key autoincrement,
    email_header_type_id integer constraint fk_email_header_type_id references email_header_type(email_header_type_id),
    search_type_id integer constraint fk_search_type_id references search_type(search_type_id),
    description varchar unique, value varchar unique, created_date date default CURRENT_TIMESTAMP);

create table quarantined_by (quarantined_by_id integer primary key autoincrement, description varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into quarantined_by (description) values ('Vantrel');
insert into quarantined_by (description) values ('RBL');
insert into quarantined_by (description) values ('Black Listed');
insert into quarantined_by (description) values ('No MessageID');
insert into quarantined_by (description) values ('Vantrel(IP)');
insert into quarantined_by (description) values ('Custom Filter');
insert into quarantined_by (description) values ('SPF(Lite)');

create table quarantined (quarantined_id integer primary key autoincrement, email_from varchar not null,
    email_to varchar not null, email_subject varchar not null, email_body blob not null,
    quarantined_by_id integer constraint fk_blocked_by_id references quarantined_by(quarantined_by_id),
    created_date date default CURRENT_TIMESTAMP, email_sourceip default '0.0.0.0', rescued integer default 0);
create index idx_quarantined_from on quarantined (email_from asc);
create index idx_quarantined_to on quarantined (email_to asc);
create index idx_quarantined_subject on quarantined (email_subject asc);
insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, email_sourceip)
    values ('spammer@example.com', 'alice@example.net', 'Old spam', 'Subject: Old spam', 3, '192.0.2.7');

create table gray_listing (gray_id integer primary key autoincrement, email_md5 varchar unique,
    email_from varchar not null, email_to varchar not null, email_subject varchar not null,
    email_body blob not null, email_sourceip varchar default '0.0.0.0', created_date date default CURRENT_TIMESTAMP,
    rescued integer default 0);
create index idx_gray_listing_from on gray_listing (email_from asc);
create index idx_gray_listing_to on gray_listing (email_to asc);
create index idx_gray_listing_subject on gray_listing (email_subject asc);
insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body)
    values ('0123456789abcdef0123456789abcdef', 'new@example.com', 'bob@example.net', 'Hello', 'Subject: Hello');

create table white_listing_ip (white_ip_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), ip varchar unique,
    description varchar unique, created_date date default CURRENT_TIMESTAMP);
insert into white_listing_ip (group_id, ip, description) values (6, '10.1.2.3', 'partner');

create table black_listing_ip (black_ip_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), ip varchar unique,
    description varchar unique, created_date date default CURRENT_TIMESTAMP);
insert into black_listing_ip (group_id, ip, description) values (6, '192.0.2.7', 'bulk sender');

create table user_groups (user_group_id integer primary key autoincrement, user_group varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into user_groups (user_group_id, user_group) values (1, 'Admins');
insert into user_groups (user_group_id, user_group) values (2, 'Users');

create table user (user_id integer primary key autoincrement, user_name varchar unique,
    user_password varchar not null, user_alias varchar,
    user_group_id integer constraint fk_user_group_id references user_groups(user_group_id),
    created_date date default CURRENT_TIMESTAMP, user_email varchar default '', user_active varchar default '1');
insert into user (user_name, user_password, user_alias, user_group_id, user_email)
    values ('alice', 'Alice-Secret', 'alice@example.net', 2, 'alice@example.net');

create table gray_listing_friends (gray_friends_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP);

create table domains (domain_id integer primary key autoincrement, domain varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into domains (domain) values ('example.net');

create table stat_ids (stat_id integer primary key unique, stat_description varchar unique,
    created_date date default CURRENT_TIMESTAMP);
create table stats_day (id integer primary key autoincrement,
    stat_id integer constraint fk_stat_ids references stat_ids(stat_id), stat_value integer default 0,
    stat_date date default CURRENT_DATE, created_date date default CURRENT_TIMESTAMP);
create index idx_stats_day_stat_id_date on stats_day (stat_id asc, created_date asc);

create table delivered (delivered_id integer primary key autoincrement, email_md5 varchar not null,
    email_signature varchar not null, email_from varchar not null, email_to varchar not null,
    email_subject varchar not null, email_body blob not null, email_sourceip varchar default '0.0.0.0',
    reported_spam integer default 0, created_date date default CURRENT_TIMESTAMP);
create index idx_delivered_from on delivered (email_from asc);
create index idx_delivered_subject on delivered (email_subject asc);
create index idx_delivered_to on delivered (email_to asc);

create table digest_queue (queue_id integer primary key autoincrement,
    user_id integer constraint fk_user_id references user(user_id), created_date date default CURRENT_TIMESTAMP);

create table trusted_ip (trusted_ip_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), ip integer unique,
    description varchar unique, created_date date default CURRENT_TIMESTAMP);
insert into trusted_ip (group_id, ip, description) values (6, 167880896, 'office');
insert into trusted_ip (group_id, ip, description) values (6, -939524086, 'gateway');
insert into trusted_ip (group_id, ip, description) values (6, 2164265132, 'backup mx');

create table track (track_id integer primary key autoincrement, status_id integer, email_from varchar not null,
    email_to varchar not null, email_subject varchar not null, email_sourceip varchar default '0.0.0.0',
    track_description varchar not null, created_date date default CURRENT_TIMESTAMP);
create index idx_track_from on track (email_from asc);
create index idx_track_to on track (email_to asc);
