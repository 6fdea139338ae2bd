/*
 * Holds three recordings statements as compile-time sqlc::Statement constants. The first returns a
 * page of dispatch–event links with their event, category and sync rows. The second pages the link
 * ids first and then fetches the rows. The third is a count, whose one text is used by two
 * statements. The page statements take $1 limit, $2 offset, $3 a sort name, $4 'ascending' or
 * 'descending', and $5–$8 filters: clearance at or after $5, dispatch at or before $6, officers in
 * $7 (empty means every officer, null matches nothing) and $8 a case-insensitive substring of
 * meta_data.
 */
#pragma once
// The recordings statements as they were before the stored lower-case
// metadata and the kept count of migration 7: the "before" side of the
// benchmark runs them on a database at schema version 6.
#include "internal/sqlc/dbtx.h"

namespace olvaris::bench {

// Sorted by an event time; the other orders read the page's keys first.
inline constexpr sqlc::Statement kBeforeGetCadRecordings{"BeforeGetCadRecordings", R"sql(-- name: GetCadRecordings :many
SELECT d.id, d.dispatch_number, d.dispatch_time, d.clearance_time, d.officer, d.case_number,
       d.category, d.meta_data,
       ed.id, ed.dispatch_id, ed.event_id,
       e.event_id, e.start_time, e.end_time, e.camera_id,
       ce.event_id, ce.category, ce.sync_id,
       s.id, s.file_updated_time
FROM cad.dispatches d
JOIN cad.eventdispatches ed ON ed.dispatch_id = d.id
JOIN cad.events e ON e.event_id = ed.event_id
JOIN cad.categorizedevents ce ON ce.event_id = e.event_id AND ce.category = d.category
JOIN cad.sync s ON s.id = ce.sync_id
WHERE ($5::timestamptz IS NULL OR d.clearance_time >= $5::timestamptz)
  AND ($6::timestamptz IS NULL OR d.dispatch_time <= $6::timestamptz)
  AND $7::text[] IS NOT NULL
  AND (cardinality($7::text[]) = 0 OR d.officer = ANY ($7::text[]))
  AND ($8::text IS NULL OR lower(d.meta_data) ILIKE '%' || lower($8::text) || '%')
ORDER BY
  CASE WHEN $3::text IS NULL OR $4::text IS NULL THEN d.dispatch_time END DESC,
  CASE WHEN $3::text IS NULL OR $4::text IS NULL THEN d.id END DESC,
  CASE WHEN $3::text = 'officer' AND $4::text = 'ascending' THEN d.officer END ASC NULLS LAST,
  CASE WHEN $3::text = 'officer' AND $4::text = 'descending' THEN d.officer END DESC NULLS FIRST,
  CASE WHEN $3::text = 'dispatchId' AND $4::text = 'ascending' THEN d.dispatch_number END ASC NULLS LAST,
  CASE WHEN $3::text = 'dispatchId' AND $4::text = 'descending' THEN d.dispatch_number END DESC NULLS FIRST,
  CASE WHEN $3::text = 'caseNumber' AND $4::text = 'ascending' THEN d.case_number END ASC NULLS LAST,
  CASE WHEN $3::text = 'caseNumber' AND $4::text = 'descending' THEN d.case_number END DESC NULLS FIRST,
  CASE WHEN $3::text = 'dispatchTime' AND $4::text = 'ascending' THEN d.dispatch_time END ASC NULLS LAST,
  CASE WHEN $3::text = 'dispatchTime' AND $4::text = 'descending' THEN d.dispatch_time END DESC NULLS FIRST,
  CASE WHEN $3::text = 'clearanceTime' AND $4::text = 'ascending' THEN d.clearance_time END ASC NULLS LAST,
  CASE WHEN $3::text = 'clearanceTime' AND $4::text = 'descending' THEN d.clearance_time END DESC NULLS FIRST,
  CASE WHEN $3::text = 'category' AND $4::text = 'ascending' THEN ce.category END ASC NULLS LAST,
  CASE WHEN $3::text = 'category' AND $4::text = 'descending' THEN ce.category END DESC NULLS FIRST,
  CASE WHEN $3::text = 'eventStartTime' AND $4::text = 'ascending' THEN e.start_time END ASC NULLS LAST,
  CASE WHEN $3::text = 'eventStartTime' AND $4::text = 'descending' THEN e.start_time END DESC NULLS FIRST,
  CASE WHEN $3::text = 'eventEndTime' AND $4::text = 'ascending' THEN e.end_time END ASC NULLS LAST,
  CASE WHEN $3::text = 'eventEndTime' AND $4::text = 'descending' THEN e.end_time END DESC NULLS FIRST,
  CASE WHEN $3::text IN ('officer', 'dispatchId', 'caseNumber', 'dispatchTime', 'clearanceTime')
        AND $4::text = 'ascending' THEN d.id END ASC,
  CASE WHEN $3::text IN ('officer', 'dispatchId', 'caseNumber', 'dispatchTime', 'clearanceTime')
        AND $4::text = 'descending' THEN d.id END DESC,
  CASE WHEN $3::text = 'category' AND $4::text = 'ascending' THEN ce.event_id END ASC,
  CASE WHEN $3::text = 'category' AND $4::text = 'descending' THEN ce.event_id END DESC,
  CASE WHEN $3::text IN ('eventStartTime', 'eventEndTime') AND $4::text = 'ascending' THEN e.event_id END ASC,
  CASE WHEN $3::text IN ('eventStartTime', 'eventEndTime') AND $4::text = 'descending' THEN e.event_id END DESC,
  CASE WHEN $3::text IS NULL OR $4::text IS NULL OR ($4::text = 'descending' AND $3::text IN (
         'officer', 'dispatchId', 'caseNumber', 'category', 'eventStartTime', 'eventEndTime', 'dispatchTime',
         'clearanceTime')) THEN ed.id END DESC,
  ed.id
LIMIT $1::bigint OFFSET $2::bigint
)sql",
                                                         /*planEachCall=*/true, /*serialPlan=*/true};

// Each CASE is NULL unless its $3/$4 pair matches, so only the chosen keys order rows:
// $3='officer', $4='descending' gives officer DESC NULLS FIRST, d.id DESC, ed.id DESC, and a null
// $3 or $4 gives dispatch time, d.id and ed.id descending. The ordering and paging run on link ids
// over dispatches, links and categorized events, with a non-null sync_id in place of the sync
// join. WITH ORDINALITY numbers the page, so LIMIT 50 OFFSET 100 takes the 101st–150th ids as pos
// 1–50, and the full rows return in that order.
inline constexpr sqlc::Statement kBeforeGetCadRecordingsByKeys{"BeforeGetCadRecordingsByKeys",
                                                               R"sql(-- name: GetCadRecordingsByKeys :many
SELECT d.id, d.dispatch_number, d.dispatch_time, d.clearance_time, d.officer, d.case_number,
       d.category, d.meta_data,
       ed.id, ed.dispatch_id, ed.event_id,
       e.event_id, e.start_time, e.end_time, e.camera_id,
       ce.event_id, ce.category, ce.sync_id,
       s.id, s.file_updated_time
FROM unnest(ARRAY(
  SELECT ed.id
  FROM cad.dispatches d
  JOIN cad.eventdispatches ed ON ed.dispatch_id = d.id
  JOIN cad.categorizedevents ce ON ce.event_id = ed.event_id AND ce.category = d.category
  WHERE ce.sync_id IS NOT NULL
    AND ($5::timestamptz IS NULL OR d.clearance_time >= $5::timestamptz)
    AND ($6::timestamptz IS NULL OR d.dispatch_time <= $6::timestamptz)
    AND $7::text[] IS NOT NULL
    AND (cardinality($7::text[]) = 0 OR CASE WHEN cardinality($7::text[]) = 1 THEN d.officer = ($7::text[])[1]
                                             ELSE d.officer = ANY ($7::text[]) END)
    AND ($8::text IS NULL OR lower(d.meta_data) ILIKE '%' || lower($8::text) || '%')
  ORDER BY
    CASE WHEN $3::text IS NULL OR $4::text IS NULL THEN d.dispatch_time END DESC,
    CASE WHEN $3::text IS NULL OR $4::text IS NULL THEN d.id END DESC,
    CASE WHEN $3::text = 'officer' AND $4::text = 'ascending' THEN d.officer END ASC NULLS LAST,
    CASE WHEN $3::text = 'officer' AND $4::text = 'descending' THEN d.officer END DESC NULLS FIRST,
    CASE WHEN $3::text = 'dispatchId' AND $4::text = 'ascending' THEN d.dispatch_number END ASC NULLS LAST,
    CASE WHEN $3::text = 'dispatchId' AND $4::text = 'descending' THEN d.dispatch_number END DESC NULLS FIRST,
    CASE WHEN $3::text = 'caseNumber' AND $4::text = 'ascending' THEN d.case_number END ASC NULLS LAST,
    CASE WHEN $3::text = 'caseNumber' AND $4::text = 'descending' THEN d.case_number END DESC NULLS FIRST,
    CASE WHEN $3::text = 'dispatchTime' AND $4::text = 'ascending' THEN d.dispatch_time END ASC NULLS LAST,
    CASE WHEN $3::text = 'dispatchTime' AND $4::text = 'descending' THEN d.dispatch_time END DESC NULLS FIRST,
    CASE WHEN $3::text = 'clearanceTime' AND $4::text = 'ascending' THEN d.clearance_time END ASC NULLS LAST,
    CASE WHEN $3::text = 'clearanceTime' AND $4::text = 'descending' THEN d.clearance_time END DESC NULLS FIRST,
    CASE WHEN $3::text = 'category' AND $4::text = 'ascending' THEN ce.category END ASC NULLS LAST,
    CASE WHEN $3::text = 'category' AND $4::text = 'descending' THEN ce.category END DESC NULLS FIRST,
    CASE WHEN $3::text IN ('officer', 'dispatchId', 'caseNumber', 'dispatchTime', 'clearanceTime')
          AND $4::text = 'ascending' THEN d.id END ASC,
    CASE WHEN $3::text IN ('officer', 'dispatchId', 'caseNumber', 'dispatchTime', 'clearanceTime')
          AND $4::text = 'descending' THEN d.id END DESC,
    CASE WHEN $3::text = 'category' AND $4::text = 'ascending' THEN ce.event_id END ASC,
    CASE WHEN $3::text = 'category' AND $4::text = 'descending' THEN ce.event_id END DESC,
    CASE WHEN $3::text IS NULL OR $4::text IS NULL OR ($4::text = 'descending' AND $3::text IN (
           'officer', 'dispatchId', 'caseNumber', 'category', 'eventStartTime', 'eventEndTime', 'dispatchTime',
           'clearanceTime')) THEN ed.id END DESC,
    ed.id
  LIMIT $1::bigint OFFSET $2::bigint)) WITH ORDINALITY AS page (link, pos)
JOIN cad.eventdispatches ed ON ed.id = page.link
JOIN cad.dispatches d ON d.id = ed.dispatch_id
JOIN cad.events e ON e.event_id = ed.event_id
JOIN cad.categorizedevents ce ON ce.event_id = e.event_id AND ce.category = d.category
JOIN cad.sync s ON s.id = ce.sync_id
ORDER BY page.pos
)sql",
                                                               /*planEachCall=*/true, /*serialPlan=*/true};

// Counts links, one per eventdispatches row, whose event has a categorized row with a sync id and
// the dispatch's own category. EXISTS keeps an event with several such rows from counting twice,
// and IS TRUE makes a null category on either side count as no match. The filters are $5–$8 of the
// page statements moved to $1–$4: a null $3 array fails IS NOT NULL and counts 0, and an empty one
// counts every officer. The search lower-cases both sides before ILIKE, so '%' or '_' in $4 act as
// wildcards.
inline constexpr std::string_view kBeforeCountText = R"sql(-- name: GetNumberOfCadRecordings :one
SELECT count(*)
FROM cad.dispatches d
JOIN cad.eventdispatches ed ON ed.dispatch_id = d.id
WHERE EXISTS (SELECT FROM cad.categorizedevents ce
              WHERE ce.event_id = ed.event_id AND ce.sync_id IS NOT NULL AND (ce.category = d.category) IS TRUE)
  AND ($1::timestamptz IS NULL OR d.clearance_time >= $1::timestamptz)
  AND ($2::timestamptz IS NULL OR d.dispatch_time <= $2::timestamptz)
  AND $3::text[] IS NOT NULL
  AND (cardinality($3::text[]) = 0 OR d.officer = ANY ($3::text[]))
  AND ($4::text IS NULL OR lower(d.meta_data) ILIKE '%' || lower($4::text) || '%')
)sql";
// Serial without a search, with workers for one.
inline constexpr sqlc::Statement kBeforeGetNumberOfCadRecordings{"BeforeGetNumberOfCadRecordings", kBeforeCountText,
                                                                 /*planEachCall=*/true, /*serialPlan=*/true};
// Uses the same kBeforeCountText and planEachCall as the statement above and differs only in
// leaving serialPlan unset, so that field takes whatever default sqlc::Statement gives it.
inline constexpr sqlc::Statement kBeforeGetNumberOfCadRecordingsSearch{"BeforeGetNumberOfCadRecordingsSearch",
                                                                       kBeforeCountText, /*planEachCall=*/true};

}  // namespace olvaris::bench
