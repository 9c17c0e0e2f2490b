-- Applied on top of version-34.sql: a file at version 37, with the Bayesian
-- corpus and its settings and the stored display text of mails; the
-- trusted clients still store integers.
update configure set value = '37' where name = 'database_version';
create table bayesian (bayesian_id integer primary key autoincrement, email_from varchar not null,
    email_subject varchar unique, email_body blob not null, email_body_view blob default '',
    spam integer default 0, created_date date default CURRENT_TIMESTAMP);
insert into bayesian (email_from, email_subject, email_body, spam)
    values ('spammer@example.com', 'Old spam', 'Subject: Old spam', 1);
insert into groups (description) values ('Bayesian');
insert into configure (group_id, name, value) values (11, 'bayesian_max', '100');
insert into configure (group_id, name, value) values (11, 'use_bayesian', '1');
insert into configure (group_id, name, value) values (11, 'bayesian_active', '0');
insert into quarantined_by (description) values ('Bayesian');
alter table quarantined add column email_body_view blob default '';
alter table gray_listing add column email_body_view blob default '';
