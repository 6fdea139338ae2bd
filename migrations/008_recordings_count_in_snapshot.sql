-- The kept count of every recording as the calling statement's snapshot
-- holds it, for a statement that takes other counts from the same snapshot:
-- a search that matches most dispatches is counted as everything less the
-- dispatches it does not match, which joins only those.
--
-- STABLE, so it reads with the caller's snapshot; parallel restricted, so a
-- statement that calls it above its workers may still start them. It does
-- not fold: a reader of the count of everything does (cad.recordings_count).
CREATE OR REPLACE FUNCTION cad.recordings_count_seen() RETURNS bigint LANGUAGE sql STABLE PARALLEL RESTRICTED AS $$
WITH touched AS (SELECT DISTINCT event_id FROM cad.recordings_count_changes)
SELECT t.n + (SELECT count(*) FROM touched JOIN cad.recording_links() r ON r.event_id = touched.event_id)
           - (SELECT coalesce(sum(s.n), 0) FROM touched
              JOIN cad.recordings_count_events s ON s.event_id = touched.event_id)
FROM cad.recordings_count_total t
$$;

CREATE OR REPLACE FUNCTION cad.recordings_count() RETURNS bigint LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT FROM cad.recordings_count_changes OFFSET 500)
       AND pg_try_advisory_xact_lock(7308604759108023412) THEN
        PERFORM cad.recordings_count_fold();
    END IF;
    RETURN cad.recordings_count_seen();
END
$$;

---- create above / drop below ----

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
DROP FUNCTION IF EXISTS cad.recordings_count_seen();
