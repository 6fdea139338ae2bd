CREATE SCHEMA IF NOT EXISTS cad;

CREATE TABLE IF NOT EXISTS cad.sync (
    id serial NOT NULL PRIMARY KEY,
    file_updated_time timestamptz NOT NULL
);

CREATE TABLE IF NOT EXISTS cad.events (
    event_id integer NOT NULL PRIMARY KEY,
    start_time timestamptz NULL,
    end_time timestamptz NULL,
    camera_id varchar(255) NOT NULL
);

CREATE TABLE IF NOT EXISTS cad.dispatches (
    id serial NOT NULL PRIMARY KEY,
    dispatch_number varchar(255) NOT NULL,
    dispatch_time timestamptz NOT NULL,
    clearance_time timestamptz NOT NULL,
    officer varchar(255) NOT NULL,
    case_number varchar(255) NULL,
    category varchar(255) NOT NULL,
    meta_data text NOT NULL,
    UNIQUE (dispatch_number, officer)
);

CREATE TABLE IF NOT EXISTS cad.eventdispatches (
    id serial NOT NULL PRIMARY KEY,
    dispatch_id integer NOT NULL REFERENCES cad.dispatches (id),
    event_id integer NOT NULL REFERENCES cad.events (event_id),
    UNIQUE (event_id, dispatch_id)
);

CREATE TABLE IF NOT EXISTS cad.categorizedevents (
    event_id integer NOT NULL REFERENCES cad.events (event_id),
    category varchar(255) NOT NULL,
    sync_id integer NULL REFERENCES cad.sync (id),
    PRIMARY KEY (event_id, category)
);

CREATE TABLE IF NOT EXISTS cad.failedcategorizedevents (
    id serial NOT NULL PRIMARY KEY,
    event_id integer NOT NULL REFERENCES cad.events (event_id),
    category_action varchar(255) NOT NULL,
    sync_id integer NULL REFERENCES cad.sync (id),
    failure_code integer NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_dispatches_clearance_time ON cad.dispatches (clearance_time);
CREATE INDEX IF NOT EXISTS idx_dispatches_dispatch_time ON cad.dispatches (dispatch_time);
CREATE INDEX IF NOT EXISTS idx_dispatches_officer ON cad.dispatches (officer);
CREATE INDEX IF NOT EXISTS idx_categorizedevents_eventid ON cad.categorizedevents (event_id);
CREATE INDEX IF NOT EXISTS idx_categorizedevents_category ON cad.categorizedevents (category);
CREATE INDEX IF NOT EXISTS idx_eventdispatches_eventid ON cad.eventdispatches (event_id);
CREATE INDEX IF NOT EXISTS idx_eventdispatches_dispatchid ON cad.eventdispatches (dispatch_id);
CREATE INDEX IF NOT EXISTS idx_categorizedevents_syncid ON cad.categorizedevents (sync_id);
-- A hash index: a btree entry cannot hold metadata of more than about 2.7 kB,
-- which would refuse such dispatches.
CREATE INDEX IF NOT EXISTS idx_dispatches_metadata ON cad.dispatches USING hash (lower(meta_data));
CREATE INDEX IF NOT EXISTS idx_dispatches_officer_desc ON cad.dispatches (officer DESC);
CREATE INDEX IF NOT EXISTS idx_dispatches_officer_asc ON cad.dispatches (officer ASC);
CREATE INDEX IF NOT EXISTS idx_dispatches_dispatch_number_desc ON cad.dispatches (dispatch_number DESC);
CREATE INDEX IF NOT EXISTS idx_dispatches_dispatch_number_asc ON cad.dispatches (dispatch_number ASC);
CREATE INDEX IF NOT EXISTS idx_dispatches_case_number_desc ON cad.dispatches (case_number DESC);
CREATE INDEX IF NOT EXISTS idx_dispatches_case_number_asc ON cad.dispatches (case_number ASC);
CREATE INDEX IF NOT EXISTS idx_categorizedevents_category_desc ON cad.categorizedevents (category DESC);
CREATE INDEX IF NOT EXISTS idx_categorizedevents_category_asc ON cad.categorizedevents (category ASC);
CREATE INDEX IF NOT EXISTS idx_cadevents_start_time_desc ON cad.events (start_time DESC);
CREATE INDEX IF NOT EXISTS idx_cadevents_start_time_asc ON cad.events (start_time ASC);
CREATE INDEX IF NOT EXISTS idx_cadevents_end_time_desc ON cad.events (end_time DESC);
CREATE INDEX IF NOT EXISTS idx_cadevents_end_time_asc ON cad.events (end_time ASC);
CREATE INDEX IF NOT EXISTS idx_dispatches_dispatch_time_desc ON cad.dispatches (dispatch_time DESC);
CREATE INDEX IF NOT EXISTS idx_dispatches_dispatch_time_asc ON cad.dispatches (dispatch_time ASC);
CREATE INDEX IF NOT EXISTS idx_dispatches_clearance_time_desc ON cad.dispatches (clearance_time DESC);
CREATE INDEX IF NOT EXISTS idx_dispatches_clearance_time_asc ON cad.dispatches (clearance_time ASC);

---- create above / drop below ----

DROP INDEX IF EXISTS cad.idx_dispatches_clearance_time;
DROP INDEX IF EXISTS cad.idx_dispatches_dispatch_time;
DROP INDEX IF EXISTS cad.idx_dispatches_officer;
DROP INDEX IF EXISTS cad.idx_categorizedevents_eventid;
DROP INDEX IF EXISTS cad.idx_categorizedevents_category;
DROP INDEX IF EXISTS cad.idx_eventdispatches_eventid;
DROP INDEX IF EXISTS cad.idx_eventdispatches_dispatchid;
DROP INDEX IF EXISTS cad.idx_categorizedevents_syncid;
DROP INDEX IF EXISTS cad.idx_dispatches_metadata;
DROP INDEX IF EXISTS cad.idx_dispatches_officer_desc;
DROP INDEX IF EXISTS cad.idx_dispatches_officer_asc;
DROP INDEX IF EXISTS cad.idx_dispatches_dispatch_number_desc;
DROP INDEX IF EXISTS cad.idx_dispatches_dispatch_number_asc;
DROP INDEX IF EXISTS cad.idx_dispatches_case_number_desc;
DROP INDEX IF EXISTS cad.idx_dispatches_case_number_asc;
DROP INDEX IF EXISTS cad.idx_categorizedevents_category_desc;
DROP INDEX IF EXISTS cad.idx_categorizedevents_category_asc;
DROP INDEX IF EXISTS cad.idx_cadevents_start_time_desc;
DROP INDEX IF EXISTS cad.idx_cadevents_start_time_asc;
DROP INDEX IF EXISTS cad.idx_cadevents_end_time_desc;
DROP INDEX IF EXISTS cad.idx_cadevents_end_time_asc;
DROP INDEX IF EXISTS cad.idx_dispatches_dispatch_time_desc;
DROP INDEX IF EXISTS cad.idx_dispatches_dispatch_time_asc;
DROP INDEX IF EXISTS cad.idx_dispatches_clearance_time_desc;
DROP INDEX IF EXISTS cad.idx_dispatches_clearance_time_asc;

DROP TABLE IF EXISTS cad.failedcategorizedevents;
DROP TABLE IF EXISTS cad.categorizedevents;
DROP TABLE IF EXISTS cad.eventdispatches;
DROP TABLE IF EXISTS cad.dispatches;
DROP TABLE IF EXISTS cad.events;
DROP TABLE IF EXISTS cad.sync;

DROP SCHEMA IF EXISTS cad;
