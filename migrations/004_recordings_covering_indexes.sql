-- Covering indexes for the recordings joins at a million dispatches.
--
-- The count and the pages of few dispatches (one officer, a search) go from
-- a dispatch to its links and on to the link's categorisation. With the
-- columns of those steps in the index, each step is read from the index
-- alone (an index-only scan, once autovacuum has marked the pages visible),
-- and the count reads three narrow indexes instead of three tables.
--
-- Each index is one more entry for every stored row: a link, a dispatch and a
-- categorisation store one entry more each. The base schema's duplicate pairs
-- (idx_dispatches_clearance_time and idx_dispatches_clearance_time_asc, the
-- same for the dispatch time and the officer) already cost every dispatch
-- three index entries that serve no query.

-- From a dispatch to its links: the count's dispatch side, the pages'
-- nested loops from the few dispatches a filter leaves.
CREATE INDEX IF NOT EXISTS idx_eventdispatches_dispatchid_cover ON cad.eventdispatches (dispatch_id)
    INCLUDE (event_id, id);
-- The dispatch's category for the count, without reading the dispatch.
CREATE INDEX IF NOT EXISTS idx_dispatches_id_category ON cad.dispatches (id) INCLUDE (category);
-- Only categorisations with a sync id give rows; both statements ask for one.
CREATE INDEX IF NOT EXISTS idx_categorizedevents_synced ON cad.categorizedevents (event_id)
    INCLUDE (category, sync_id) WHERE sync_id IS NOT NULL;

ANALYZE cad.eventdispatches;
ANALYZE cad.dispatches;
ANALYZE cad.categorizedevents;

---- create above / drop below ----

DROP INDEX IF EXISTS cad.idx_categorizedevents_synced;
DROP INDEX IF EXISTS cad.idx_dispatches_id_category;
DROP INDEX IF EXISTS cad.idx_eventdispatches_dispatchid_cover;
