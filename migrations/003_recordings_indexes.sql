-- Indexes for the recordings page at a million dispatches.
--
-- Low-cardinality sort keys page in index order only when the tie-break is
-- the sorted table's own key, which these indexes carry. Near-unique keys
-- (dispatch number, the dispatch and event times) need none: their groups of
-- equal values are tiny and are sorted as they come.
CREATE INDEX IF NOT EXISTS idx_dispatches_officer_id ON cad.dispatches (officer, id);
-- One dispatch in ten may lack a case number: all of them tie.
CREATE INDEX IF NOT EXISTS idx_dispatches_case_number_id ON cad.dispatches (case_number, id);
CREATE INDEX IF NOT EXISTS idx_categorizedevents_category_eventid ON cad.categorizedevents (category, event_id);

-- The officer filter with the time window: the window's start bounds the
-- clearance time, which the officer's dispatches are read in.
CREATE INDEX IF NOT EXISTS idx_dispatches_officer_clearance_time ON cad.dispatches (officer, clearance_time);

-- The free-text search: a trigram index on the lower-cased metadata serves
-- "contains" patterns, rechecked against the row. A server without the
-- pg_trgm extension (or without the right to create it) searches by reading
-- every row, as before.
DO $$
DECLARE
    ext_schema name;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') THEN
        IF NOT EXISTS (SELECT 1 FROM pg_available_extensions WHERE name = 'pg_trgm') THEN
            RETURN;
        END IF;
        BEGIN
            CREATE EXTENSION pg_trgm SCHEMA cad;
        EXCEPTION WHEN insufficient_privilege THEN
            RETURN;
        END;
    END IF;
    SELECT n.nspname INTO ext_schema
    FROM pg_extension x JOIN pg_namespace n ON n.oid = x.extnamespace
    WHERE x.extname = 'pg_trgm';
    EXECUTE format('CREATE INDEX IF NOT EXISTS idx_dispatches_metadata_trgm ON cad.dispatches '
                   'USING gin (lower(meta_data) %I.gin_trgm_ops)', ext_schema);
END
$$;

ANALYZE cad.dispatches;
ANALYZE cad.categorizedevents;

---- create above / drop below ----

DROP INDEX IF EXISTS cad.idx_dispatches_metadata_trgm;
-- The extension only when this migration put it into the schema.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_extension x JOIN pg_namespace n ON n.oid = x.extnamespace
               WHERE x.extname = 'pg_trgm' AND n.nspname = 'cad') THEN
        DROP EXTENSION pg_trgm;
    END IF;
END
$$;
DROP INDEX IF EXISTS cad.idx_dispatches_officer_clearance_time;
DROP INDEX IF EXISTS cad.idx_categorizedevents_category_eventid;
DROP INDEX IF EXISTS cad.idx_dispatches_case_number_id;
DROP INDEX IF EXISTS cad.idx_dispatches_officer_id;
