-- Applied on top of version-30.sql: a file at version 34, with the logging
-- setting, the block lists' active flag and the bypass list.
update configure set value = '34' where name = 'database_version';
insert into configure (group_id, name, value) values (8, 'logging_level', '2');
alter table rbl_list add column active integer default 1;
update rbl_list set active = 0 where value = 'links.zone.invalid';

create table bypass (bypass_id integer primary key autoincrement,
    group_id integer constraint fk_group_id references groups(group_id), value varchar unique,
    created_date date default CURRENT_TIMESTAMP);
insert into groups (description) values ('Bypass');
insert into bypass (group_id, value) values (10, 'postmaster@example.net');
