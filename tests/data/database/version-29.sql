-- Applied on top of version-30.sql: a file at version 29, whose white and
-- black IP lists still store each address as an integer (its 32 bits in
-- network byte order) and predate the logging setting.
update configure set value = '29' where name = 'database_version';

drop table white_listing_ip;
create table white_listing_ip (white_ip_id integer primary key autoincrement, ip integer unique,
    description varchar unique, created_date date default CURRENT_TIMESTAMP);
insert into white_listing_ip (ip, description) values (50462986, 'partner');

drop table black_listing_ip;
create table black_listing_ip (black_ip_id integer primary key autoincrement, ip integer unique,
    description varchar unique, created_date date default CURRENT_TIMESTAMP);
insert into black_listing_ip (ip, description) values (117571776, 'bulk sender');
insert into black_listing_ip (ip, description) values (-939524086, 'hijacked host');
