-- Categories that differ only in letter case are the same category.
ALTER TABLE cad.dispatches DROP CONSTRAINT IF EXISTS dispatches_dispatch_number_officer_key;

CREATE COLLATION cad.case_insensitive (provider = icu, locale = 'und-u-ks-level2', deterministic = false);

ALTER TABLE cad.dispatches ALTER COLUMN category TYPE varchar(255) COLLATE cad.case_insensitive;
ALTER TABLE cad.dispatches
    ADD CONSTRAINT dispatches_dispatch_number_officer_category_key UNIQUE (dispatch_number, officer, category);

ALTER TABLE cad.categorizedevents ALTER COLUMN category TYPE varchar(255) COLLATE cad.case_insensitive;

---- create above / drop below ----

ALTER TABLE cad.dispatches DROP CONSTRAINT IF EXISTS dispatches_dispatch_number_officer_category_key;
ALTER TABLE cad.dispatches ALTER COLUMN category TYPE text;
ALTER TABLE cad.dispatches ADD CONSTRAINT dispatches_dispatch_number_officer_key UNIQUE (dispatch_number, officer);
ALTER TABLE cad.categorizedevents ALTER COLUMN category TYPE text;
