-- The count of every recording kept as the rows change, and the search on a
-- stored lower-case copy of the metadata.
--
-- The search lower-cased every row's metadata on every call, which was half
-- the time of a search that matches most rows. The copy is made once, when
-- the dispatch is stored (the table is rewritten once here).
ALTER TABLE cad.dispatches ADD COLUMN IF NOT EXISTS meta_data_lower text GENERATED ALWAYS AS (lower(meta_data)) STORED;

-- The trigram index of migration 3 moves to the copy. Without pg_trgm the
-- search reads every row, as before.
DROP INDEX IF EXISTS cad.idx_dispatches_metadata_trgm;
DO $$
DECLARE
    ext_schema name;
BEGIN
    SELECT n.nspname INTO ext_schema
    FROM pg_extension x JOIN pg_namespace n ON n.oid = x.extnamespace
    WHERE x.extname = 'pg_trgm';
    IF ext_schema IS NOT NULL THEN
        EXECUTE format('CREATE INDEX IF NOT EXISTS idx_dispatches_metadata_lower_trgm ON cad.dispatches '
                       'USING gin (meta_data_lower %I.gin_trgm_ops)', ext_schema);
    END IF;
END
$$;

-- The count. Joining the million-row tables took about a second however it
-- was written, so the count of everything is kept instead, in a form whose
-- answer is that of the join in every reader's snapshot, with no row that
-- every writer updates:
--   recordings_count_events  per event, its recordings when last folded;
--   recordings_count_total   their sum;
--   recordings_count_changes the events whose recordings may have changed
--                            since, written by the transaction that changes
--                            them, so a reader sees a change exactly when it
--                            sees its entry.
-- A reader adds the recount of the changed events to the total and takes
-- their folded counts away; a fold stores those recounts and deletes the
-- entries it saw, in one statement and thus one snapshot. Writers never wait
-- for each other or for a reader here.
--
-- The recordings: each link whose event has a categorisation of its
-- dispatch's category with a sync id, as the count statement joins them. A
-- function the planner inlines rather than a view, which would keep later
-- migrations from changing the columns' types.
CREATE OR REPLACE FUNCTION cad.recording_links() RETURNS TABLE (event_id integer) LANGUAGE sql STABLE AS $$
SELECT ed.event_id
FROM cad.eventdispatches ed
JOIN cad.dispatches d ON d.id = ed.dispatch_id
WHERE EXISTS (SELECT FROM cad.categorizedevents ce
              WHERE ce.event_id = ed.event_id AND ce.sync_id IS NOT NULL AND (ce.category = d.category) IS TRUE)
$$;

CREATE TABLE IF NOT EXISTS cad.recordings_count_events (
    event_id integer NOT NULL PRIMARY KEY,
    n bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS cad.recordings_count_total (
    only_row boolean NOT NULL PRIMARY KEY DEFAULT true CHECK (only_row),
    n bigint NOT NULL
);
-- Appended to by every writer, emptied by folds; no index to keep.
CREATE TABLE IF NOT EXISTS cad.recordings_count_changes (
    event_id integer NOT NULL
);

-- Statement triggers: a batch stored in one statement writes its entries in
-- one statement too.
CREATE OR REPLACE FUNCTION cad.recordings_note_new_links() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO cad.recordings_count_changes (event_id) SELECT DISTINCT event_id FROM new_rows;
    RETURN NULL;
END
$$;
CREATE OR REPLACE FUNCTION cad.recordings_note_old_links() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO cad.recordings_count_changes (event_id) SELECT DISTINCT event_id FROM old_rows;
    RETURN NULL;
END
$$;
CREATE OR REPLACE FUNCTION cad.recordings_note_changed_links() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO cad.recordings_count_changes (event_id)
    SELECT event_id FROM old_rows UNION SELECT event_id FROM new_rows;
    RETURN NULL;
END
$$;
-- A categorisation without a sync id counts for nothing.
CREATE OR REPLACE FUNCTION cad.recordings_note_new_categorisations() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO cad.recordings_count_changes (event_id)
    SELECT DISTINCT event_id FROM new_rows WHERE sync_id IS NOT NULL;
    RETURN NULL;
END
$$;
CREATE OR REPLACE FUNCTION cad.recordings_note_old_categorisations() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO cad.recordings_count_changes (event_id)
    SELECT DISTINCT event_id FROM old_rows WHERE sync_id IS NOT NULL;
    RETURN NULL;
END
$$;
-- Only a change of what the count compares: a store of the same file again
-- (or of the category in another letter case, which the collation takes as
-- the same) notes nothing.
CREATE OR REPLACE FUNCTION cad.recordings_note_changed_categorisations() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO cad.recordings_count_changes (event_id)
    SELECT event_id FROM (
        (SELECT event_id, category, sync_id IS NOT NULL FROM new_rows
         EXCEPT SELECT event_id, category, sync_id IS NOT NULL FROM old_rows)
        UNION
        (SELECT event_id, category, sync_id IS NOT NULL FROM old_rows
         EXCEPT SELECT event_id, category, sync_id IS NOT NULL FROM new_rows)) c
    GROUP BY event_id;
    RETURN NULL;
END
$$;
-- A dispatch is linked only once stored and unlinked before it is deleted,
-- so only a change of its category (or id) changes what its links count.
CREATE OR REPLACE FUNCTION cad.recordings_note_changed_dispatches() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO cad.recordings_count_changes (event_id)
    SELECT DISTINCT ed.event_id
    FROM cad.eventdispatches ed
    WHERE ed.dispatch_id IN (SELECT o.id FROM old_rows o LEFT JOIN new_rows n ON n.id = o.id
                             WHERE n.id IS NULL OR n.category IS DISTINCT FROM o.category
                             UNION ALL
                             SELECT n.id FROM new_rows n WHERE NOT EXISTS (SELECT FROM old_rows o WHERE o.id = n.id));
    RETURN NULL;
END
$$;
-- Without links or without categorisations nothing counts.
CREATE OR REPLACE FUNCTION cad.recordings_count_cleared() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM cad.recordings_count_changes;
    DELETE FROM cad.recordings_count_events;
    UPDATE cad.recordings_count_total SET n = 0;
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS recordings_count_insert ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_delete ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_update ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_truncate ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_insert ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_delete ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_update ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_truncate ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_update ON cad.dispatches;
CREATE TRIGGER recordings_count_insert AFTER INSERT ON cad.eventdispatches REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_note_new_links();
CREATE TRIGGER recordings_count_delete AFTER DELETE ON cad.eventdispatches REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_note_old_links();
CREATE TRIGGER recordings_count_update AFTER UPDATE ON cad.eventdispatches
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_note_changed_links();
CREATE TRIGGER recordings_count_truncate AFTER TRUNCATE ON cad.eventdispatches
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_count_cleared();
CREATE TRIGGER recordings_count_insert AFTER INSERT ON cad.categorizedevents REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_note_new_categorisations();
CREATE TRIGGER recordings_count_delete AFTER DELETE ON cad.categorizedevents REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_note_old_categorisations();
CREATE TRIGGER recordings_count_update AFTER UPDATE ON cad.categorizedevents
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_note_changed_categorisations();
CREATE TRIGGER recordings_count_truncate AFTER TRUNCATE ON cad.categorizedevents
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_count_cleared();
CREATE TRIGGER recordings_count_update AFTER UPDATE ON cad.dispatches
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION cad.recordings_note_changed_dispatches();

-- Folds the entries this snapshot sees into the per-event counts and the
-- total. Callers hold the fold lock (below), so that folds do not overlap.
CREATE OR REPLACE FUNCTION cad.recordings_count_fold() RETURNS void LANGUAGE sql AS $$
WITH gone AS (DELETE FROM cad.recordings_count_changes RETURNING event_id),
touched AS (SELECT DISTINCT event_id FROM gone),
counted AS (SELECT r.event_id, count(*) AS n FROM touched t JOIN cad.recording_links() r ON r.event_id = t.event_id
            GROUP BY r.event_id),
was AS (SELECT s.n FROM touched t JOIN cad.recordings_count_events s ON s.event_id = t.event_id),
kept AS (INSERT INTO cad.recordings_count_events (event_id, n) SELECT event_id, n FROM counted
         ON CONFLICT (event_id) DO UPDATE SET n = EXCLUDED.n),
dropped AS (DELETE FROM cad.recordings_count_events s USING touched t
            WHERE s.event_id = t.event_id AND NOT EXISTS (SELECT FROM counted c WHERE c.event_id = t.event_id))
UPDATE cad.recordings_count_total
SET n = n + (SELECT coalesce(sum(n), 0) FROM counted) - (SELECT coalesce(sum(n), 0) FROM was)
$$;

-- The count of every recording. Folding writes, so a reader folds only when
-- the entries have grown past what a reader recounts in about a millisecond,
-- and only when no one else is folding; the answer is exact either way.
CREATE OR REPLACE FUNCTION cad.recordings_count() RETURNS bigint LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT FROM cad.recordings_count_changes OFFSET 500)
       AND pg_try_advisory_xact_lock(7308604759108023412) THEN
        PERFORM cad.recordings_count_fold();
    END IF;
    RETURN (WITH touched AS (SELECT DISTINCT event_id FROM cad.recordings_count_changes)
            SELECT t.n + (SELECT count(*) FROM touched JOIN cad.recording_links() r ON r.event_id = touched.event_id)
                       - (SELECT coalesce(sum(s.n), 0) FROM touched
                          JOIN cad.recordings_count_events s ON s.event_id = touched.event_id)
            FROM cad.recordings_count_total t);
END
$$;

-- Counts everything again: here, and after a load that went past the
-- triggers (session_replication_role = replica). Writers wait meanwhile.
CREATE OR REPLACE FUNCTION cad.recordings_count_rebuild() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    LOCK TABLE cad.dispatches, cad.eventdispatches, cad.categorizedevents IN SHARE MODE;
    PERFORM pg_advisory_xact_lock(7308604759108023412);
    DELETE FROM cad.recordings_count_changes;
    DELETE FROM cad.recordings_count_events;
    INSERT INTO cad.recordings_count_events (event_id, n)
    SELECT event_id, count(*) FROM cad.recording_links() GROUP BY event_id;
    INSERT INTO cad.recordings_count_total (n) SELECT coalesce(sum(n), 0) FROM cad.recordings_count_events
    ON CONFLICT (only_row) DO UPDATE SET n = EXCLUDED.n;
END
$$;

SELECT cad.recordings_count_rebuild();

ANALYZE cad.dispatches;
ANALYZE cad.recordings_count_events;

---- create above / drop below ----

DROP FUNCTION IF EXISTS cad.recordings_count_rebuild();
DROP FUNCTION IF EXISTS cad.recordings_count();
DROP FUNCTION IF EXISTS cad.recordings_count_fold();
DROP TRIGGER IF EXISTS recordings_count_insert ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_delete ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_update ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_truncate ON cad.eventdispatches;
DROP TRIGGER IF EXISTS recordings_count_insert ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_delete ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_update ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_truncate ON cad.categorizedevents;
DROP TRIGGER IF EXISTS recordings_count_update ON cad.dispatches;
DROP FUNCTION IF EXISTS cad.recordings_count_cleared();
DROP FUNCTION IF EXISTS cad.recordings_note_changed_dispatches();
DROP FUNCTION IF EXISTS cad.recordings_note_changed_categorisations();
DROP FUNCTION IF EXISTS cad.recordings_note_old_categorisations();
DROP FUNCTION IF EXISTS cad.recordings_note_new_categorisations();
DROP FUNCTION IF EXISTS cad.recordings_note_changed_links();
DROP FUNCTION IF EXISTS cad.recordings_note_old_links();
DROP FUNCTION IF EXISTS cad.recordings_note_new_links();
DROP TABLE IF EXISTS cad.recordings_count_changes;
DROP TABLE IF EXISTS cad.recordings_count_total;
DROP TABLE IF EXISTS cad.recordings_count_events;
DROP FUNCTION IF EXISTS cad.recording_links();
DROP INDEX IF EXISTS cad.idx_dispatches_metadata_lower_trgm;
ALTER TABLE cad.dispatches DROP COLUMN IF EXISTS meta_data_lower;
DO $$
DECLARE
    ext_schema name;
BEGIN
    SELECT n.nspname INTO ext_schema
    FROM pg_extension x JOIN pg_namespace n ON n.oid = x.extnamespace
    WHERE x.extname = 'pg_trgm';
    IF ext_schema IS NOT NULL THEN
        EXECUTE format('CREATE INDEX IF NOT EXISTS idx_dispatches_metadata_trgm ON cad.dispatches '
                       'USING gin (lower(meta_data) %I.gin_trgm_ops)', ext_schema);
    END IF;
END
$$;
