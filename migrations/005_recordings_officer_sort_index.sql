-- One officer's recordings sorted by case number or category.
--
-- Sorted by case number, the officer's dispatches are read in this index's
-- order, the dispatch id as the tie-break, and a page stops after its rows;
-- the case number index alone filters by officer as it reads, and a
-- descending page first passes every dispatch without a case number. Sorted
-- by category, the page's keys are picked from this index alone (it carries
-- the category for the join to the categorisations).
--
-- One more index entry for every stored dispatch.
CREATE INDEX IF NOT EXISTS idx_dispatches_officer_case_number_id ON cad.dispatches (officer, case_number, id)
    INCLUDE (category);

ANALYZE cad.dispatches;

---- create above / drop below ----

DROP INDEX IF EXISTS cad.idx_dispatches_officer_case_number_id;
