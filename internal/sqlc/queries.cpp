#include "internal/sqlc/queries.h"

#include <utility>

namespace olvaris::sqlc {
namespace {

constexpr Statement kCreateSchema{"CreateSchema", R"sql(-- name: CreateSchema :exec
CREATE SCHEMA IF NOT EXISTS cad
)sql"};

constexpr Statement kCreateSync{"CreateSync", R"sql(-- name: CreateSync :one
INSERT INTO cad.sync (file_updated_time) VALUES ($1::timestamptz)
RETURNING id
)sql"};

constexpr Statement kCreateDispatch{"CreateDispatch", R"sql(-- name: CreateDispatch :one
INSERT INTO cad.dispatches
  (dispatch_number, dispatch_time, clearance_time, officer, case_number, category, meta_data)
VALUES ($1::text, $2::timestamptz, $3::timestamptz, $4::text, $5::text, $6::text, $7::text)
ON CONFLICT (dispatch_number, officer, category) DO UPDATE SET
  dispatch_time = EXCLUDED.dispatch_time,
  clearance_time = EXCLUDED.clearance_time,
  case_number = EXCLUDED.case_number,
  category = EXCLUDED.category,
  meta_data = EXCLUDED.meta_data
RETURNING id
)sql"};

constexpr Statement kCreateOrUpdateCadEvent{"CreateOrUpdateCadEvent", R"sql(-- name: CreateOrUpdateCadEvent :one
INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
VALUES ($1::bigint, $2::timestamptz, $3::timestamptz, $4::text)
ON CONFLICT (event_id) DO UPDATE SET
  start_time = COALESCE(EXCLUDED.start_time, events.start_time),
  end_time = COALESCE(EXCLUDED.end_time, events.end_time)
RETURNING event_id
)sql"};

constexpr Statement kCreateEventDispatch{"CreateEventDispatch", R"sql(-- name: CreateEventDispatch :exec
INSERT INTO cad.eventdispatches (dispatch_id, event_id) VALUES ($1::bigint, $2::bigint)
ON CONFLICT (event_id, dispatch_id) DO NOTHING
)sql"};

// A row first stored without a sync id would never show in the recordings
// view, so a later store may fill the gap; a present sync id is kept.
constexpr Statement kCreateCategorizedEvent{"CreateCategorizedEvent", R"sql(-- name: CreateCategorizedEvent :exec
INSERT INTO cad.categorizedevents (event_id, category, sync_id)
VALUES ($1::bigint, $2::text, $3::bigint)
ON CONFLICT (event_id, category) DO UPDATE SET
  category = EXCLUDED.category,
  sync_id = COALESCE(categorizedevents.sync_id, EXCLUDED.sync_id)
)sql"};

// The batch forms below keep the single statements' outcome for rows that
// share a key: the stored values are those the last of them would leave, and
// rows are inserted in the order of their first appearance (the ids follow
// the file). ON CONFLICT DO UPDATE may touch a row once per statement, so
// rows of one key are merged first, by the key's own collation.
constexpr Statement kCreateDispatchBatch{"CreateDispatchBatch", R"sql(-- name: CreateDispatchBatch :many
WITH input AS (
  SELECT * FROM unnest($1::text[], $2::timestamptz[], $3::timestamptz[], $4::text[], $5::text[], $6::text[],
                       $7::text[])
    WITH ORDINALITY AS t (dispatch_number, dispatch_time, clearance_time, officer, case_number, category, meta_data,
                          ord)
), latest AS (
  SELECT DISTINCT ON (dispatch_number, officer, category COLLATE cad.case_insensitive) *,
         min(ord) OVER (PARTITION BY dispatch_number, officer, category COLLATE cad.case_insensitive) AS first_ord
  FROM input
  ORDER BY dispatch_number, officer, category COLLATE cad.case_insensitive, ord DESC
), stored AS (
  INSERT INTO cad.dispatches
    (dispatch_number, dispatch_time, clearance_time, officer, case_number, category, meta_data)
  SELECT dispatch_number, dispatch_time, clearance_time, officer, case_number, category, meta_data
  FROM latest ORDER BY first_ord
  ON CONFLICT (dispatch_number, officer, category) DO UPDATE SET
    dispatch_time = EXCLUDED.dispatch_time,
    clearance_time = EXCLUDED.clearance_time,
    case_number = EXCLUDED.case_number,
    category = EXCLUDED.category,
    meta_data = EXCLUDED.meta_data
  RETURNING id, dispatch_number, officer, category
)
SELECT s.id
FROM input i
JOIN stored s ON s.dispatch_number = i.dispatch_number AND s.officer = i.officer
             AND s.category = i.category COLLATE cad.case_insensitive
ORDER BY i.ord
)sql"};

// A stored event keeps its camera; the times are the last ones given. An
// event that many dispatches share comes in every batch with the same
// times: such a row is left as it is rather than written again (a new row
// version, its WAL and index entries per batch).
constexpr Statement kCreateOrUpdateCadEventBatch{"CreateOrUpdateCadEventBatch",
                                                 R"sql(-- name: CreateOrUpdateCadEventBatch :exec
WITH input AS (
  SELECT * FROM unnest($1::bigint[], $2::timestamptz[], $3::timestamptz[], $4::text[])
    WITH ORDINALITY AS t (event_id, start_time, end_time, camera_id, ord)
), merged AS (
  SELECT event_id,
         (array_agg(start_time ORDER BY ord DESC) FILTER (WHERE start_time IS NOT NULL))[1] AS start_time,
         (array_agg(end_time ORDER BY ord DESC) FILTER (WHERE end_time IS NOT NULL))[1] AS end_time,
         (array_agg(camera_id ORDER BY ord))[1] AS camera_id,
         min(ord) AS first_ord
  FROM input GROUP BY event_id
)
INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
SELECT event_id, start_time, end_time, camera_id FROM merged ORDER BY first_ord
ON CONFLICT (event_id) DO UPDATE SET
  start_time = COALESCE(EXCLUDED.start_time, events.start_time),
  end_time = COALESCE(EXCLUDED.end_time, events.end_time)
WHERE (events.start_time, events.end_time) IS DISTINCT FROM
      (COALESCE(EXCLUDED.start_time, events.start_time), COALESCE(EXCLUDED.end_time, events.end_time))
)sql"};

constexpr Statement kCreateEventDispatchBatch{"CreateEventDispatchBatch", R"sql(-- name: CreateEventDispatchBatch :exec
INSERT INTO cad.eventdispatches (dispatch_id, event_id)
SELECT dispatch_id, event_id
FROM unnest($1::bigint[], $2::bigint[]) WITH ORDINALITY AS t (dispatch_id, event_id, ord)
GROUP BY dispatch_id, event_id
ORDER BY min(ord)
ON CONFLICT (event_id, dispatch_id) DO NOTHING
)sql"};

// The first sync id given stays, as with the single statements one after
// the other; the category text is the last one. A row that would not change
// (the same text to the byte, a sync id already there) is not written again.
constexpr Statement kCreateCategorizedEventBatch{"CreateCategorizedEventBatch",
                                                 R"sql(-- name: CreateCategorizedEventBatch :exec
WITH input AS (
  SELECT * FROM unnest($1::bigint[], $2::text[], $3::bigint[]) WITH ORDINALITY AS t (event_id, category, sync_id, ord)
), merged AS (
  SELECT event_id,
         (array_agg(category ORDER BY ord DESC))[1] AS category,
         (array_agg(sync_id ORDER BY ord) FILTER (WHERE sync_id IS NOT NULL))[1] AS sync_id,
         min(ord) AS first_ord
  FROM input GROUP BY event_id, category COLLATE cad.case_insensitive
)
INSERT INTO cad.categorizedevents (event_id, category, sync_id)
SELECT event_id, category, sync_id FROM merged ORDER BY first_ord
ON CONFLICT (event_id, category) DO UPDATE SET
  category = EXCLUDED.category,
  sync_id = COALESCE(categorizedevents.sync_id, EXCLUDED.sync_id)
WHERE categorizedevents.category COLLATE "C" IS DISTINCT FROM EXCLUDED.category COLLATE "C"
   OR (categorizedevents.sync_id IS NULL AND EXCLUDED.sync_id IS NOT NULL)
)sql"};

constexpr Statement kCreateFailedCategorizedEvent{"CreateFailedCategorizedEvent",
                                                  R"sql(-- name: CreateFailedCategorizedEvent :exec
INSERT INTO cad.failedcategorizedevents (event_id, category_action, failure_code, sync_id)
VALUES ($1::bigint, $2::text, $3::bigint, $4::bigint)
)sql"};

constexpr Statement kGetCadSync{"GetCadSync", R"sql(-- name: GetCadSync :one
SELECT id, file_updated_time FROM cad.sync ORDER BY id DESC LIMIT 1
)sql"};

constexpr Statement kFinishSync{"FinishSync", R"sql(-- name: FinishSync :exec
UPDATE cad.sync SET finished = true WHERE id = $1::bigint
)sql"};

constexpr Statement kGetSyncResumeState{"GetSyncResumeState", R"sql(-- name: GetSyncResumeState :one
SELECT (SELECT finished FROM cad.sync ORDER BY id DESC LIMIT 1),
       (SELECT file_updated_time FROM cad.sync WHERE finished ORDER BY id DESC LIMIT 1)
)sql"};

constexpr Statement kGetOfficers{"GetOfficers", R"sql(-- name: GetOfficers :many
SELECT DISTINCT officer FROM cad.dispatches ORDER BY officer
)sql"};

// The sort is picked by comparing the parameters in CASE expressions: with
// the parameters known at planning time the unused keys fold away and the
// sort can follow an index. Equal sort values are ordered by the sorted
// table's own key, which the indexes of that column carry, so a page is read
// in index order; the link id comes last and makes the order total (a
// dispatch has a row per event), so pages neither repeat nor skip rows.
// Descending is the exact reverse of ascending; no sort is "dispatchTime"
// descending; an unknown column or direction orders by the link id alone.
// Each call is planned with its arguments, for the folding above. The planner under-estimates the joined rows many
// times over and would start parallel workers even for a page of 25; the page is planned serially.
constexpr Statement kGetCadRecordings{"GetCadRecordings", R"sql(-- name: GetCadRecordings :many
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
  AND ($8::text IS NULL OR d.meta_data_lower LIKE '%' || lower($8::text) || '%')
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

// GetCadRecordings for every sort but the event times, keys first: the page's
// link ids are picked from the dispatches, their links and categorisations
// alone, each read from a covering index, and only the page's rows are then
// read whole. The foreign keys make the event and sync joins of the page
// equivalent to "a sync id is set", so the first step leaves them out; its
// sort terms are those of GetCadRecordings but the event times'. The second
// step keeps the first step's order by the ids' positions.
//
// One officer is compared by equality: the planner then takes the officer as
// fixed and reads the officer indexes in the sort's order, which it does not
// for a list of one.
constexpr Statement kGetCadRecordingsByKeys{"GetCadRecordingsByKeys", R"sql(-- name: GetCadRecordingsByKeys :many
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
    AND ($8::text IS NULL OR d.meta_data_lower LIKE '%' || lower($8::text) || '%')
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

// The rows of GetCadRecordings without their columns. The foreign keys make
// the event and sync joins equivalent to "a sync id is set", which spares a
// lookup per row. The search is the page's, written the same way so that the
// same trigram index serves both: the stored lower-case copy of the metadata
// against the lower-cased text, which is what ILIKE compared after
// lower-casing both sides again (lower-casing twice changes nothing).
//
// A link has at most one categorisation of its dispatch's category (event
// and category are the categorisations' key, in the same collation), so the
// join to it is a test that one exists. As EXISTS, the planner merges the
// links with their dispatches' categories from two covering indexes and tests
// them against a hash of the categorisations; as a join, it read the
// categorisations through an index that fetches each row and hashed the
// dispatches. The categories are compared on the joined rows: hashing or
// sorting by a category would go through the case-insensitive collation for
// every row, which costs more than the rest of the count. Both category
// columns are not null, so "IS TRUE" changes no match; it only keeps the
// planner from making the comparison a hash or merge key.
constexpr std::string_view kCountText = R"sql(-- name: GetNumberOfCadRecordings :one
SELECT count(*)
FROM cad.dispatches d
JOIN cad.eventdispatches ed ON ed.dispatch_id = d.id
WHERE EXISTS (SELECT FROM cad.categorizedevents ce
              WHERE ce.event_id = ed.event_id AND ce.sync_id IS NOT NULL AND (ce.category = d.category) IS TRUE)
  AND ($1::timestamptz IS NULL OR d.clearance_time >= $1::timestamptz)
  AND ($2::timestamptz IS NULL OR d.dispatch_time <= $2::timestamptz)
  AND $3::text[] IS NOT NULL
  AND (cardinality($3::text[]) = 0 OR d.officer = ANY ($3::text[]))
  AND ($4::text IS NULL OR d.meta_data_lower LIKE '%' || lower($4::text) || '%')
)sql";

// Each call is planned with its arguments. Without a search the count is
// planned serially: the parallel plans hash two tables in batches and do two
// to three times the work of the serial one, and for the rows of one officer
// or one month they take several times as long. Matching the text of every
// row is the part that gains from workers.
constexpr Statement kGetNumberOfCadRecordings{"GetNumberOfCadRecordings", kCountText, /*planEachCall=*/true,
                                              /*serialPlan=*/true};
constexpr Statement kGetNumberOfCadRecordingsSearch{"GetNumberOfCadRecordingsSearch", kCountText,
                                                    /*planEachCall=*/true};

// A search with no other filter that matches most dispatches: everything (the
// kept count, in this statement's snapshot) less the recordings of the
// dispatches it does not match. The joins then see only those, where the
// statement above joins every dispatch the search matches; the text of every
// row is matched either way. The test is the count's, negated (the metadata
// is never null).
constexpr Statement kGetNumberOfCadRecordingsSearchUnmatched{"GetNumberOfCadRecordingsSearchUnmatched",
                                                             R"sql(-- name: GetNumberOfCadRecordingsSearchUnmatched :one
SELECT cad.recordings_count_seen() - count(*)
FROM cad.dispatches d
JOIN cad.eventdispatches ed ON ed.dispatch_id = d.id
WHERE EXISTS (SELECT FROM cad.categorizedevents ce
              WHERE ce.event_id = ed.event_id AND ce.sync_id IS NOT NULL AND (ce.category = d.category) IS TRUE)
  AND NOT (d.meta_data_lower LIKE '%' || lower($1::text) || '%')
)sql",
                                                             /*planEachCall=*/true};

// Whether the search matches more than half of a sample of the dispatches
// (the first 256 the table holds), which picks one of the two counts
// above; both are exact, so a sample that misleads costs time only.
constexpr Statement kSearchMatchesMost{"SearchMatchesMost", R"sql(-- name: SearchMatchesMost :one
SELECT (count(*) FILTER (WHERE s.meta_data_lower LIKE '%' || lower($1::text) || '%') * 2 > count(*))::int
FROM (SELECT meta_data_lower FROM cad.dispatches LIMIT 256) s
)sql"};

// Without any filter: the count the database keeps as rows change, which is
// the statement above over every row in the same snapshot.
constexpr Statement kGetNumberOfAllCadRecordings{"GetNumberOfAllCadRecordings",
                                                 R"sql(-- name: GetNumberOfAllCadRecordings :one
SELECT cad.recordings_count()
)sql"};

// The integer of a statement of kind one whose single column is one.
utils::Result<std::int64_t> OneIntOf(const utils::Result<std::unique_ptr<Rows>>& rows) {
  if (!rows) return rows.error();
  if ((*rows)->RowCount() == 0) return ErrNoRows();
  RowScanner sc(**rows, 0);
  std::int64_t v = sc.Int(0);
  if (sc.Err()) return sc.Err();
  return v;
}

utils::Result<std::int64_t> OneInt(DBTX& db, const Statement& st, const Args& args) {
  return OneIntOf(db.Run(st, args));
}

utils::Error ExecOnly(DBTX& db, const Statement& st, const Args& args) {
  auto rows = db.Run(st, args);
  if (!rows) return rows.error();
  return {};
}

Args DispatchArgs(const CreateDispatchParams& p) {
  return {TextArg(p.DispatchNumber), TimeArg(p.DispatchTime), TimeArg(p.ClearanceTime), TextArg(p.Officer),
          OptTextArg(p.CaseNumber),  TextArg(p.Category),     TextArg(p.MetaData)};
}
Args CadEventArgs(const CreateOrUpdateCadEventParams& p) {
  return {IntArg(p.EventID), OptTimeArg(p.StartTime), OptTimeArg(p.EndTime), TextArg(p.CameraID)};
}
Args EventDispatchArgs(const CreateEventDispatchParams& p) { return {IntArg(p.DispatchID), IntArg(p.EventID)}; }
Args CategorizedEventArgs(const CreateCategorizedEventParams& p) {
  return {IntArg(p.EventID), TextArg(p.Category), OptIntArg(p.SyncID)};
}

// Every row through one statement, all at once.
template <class P, class F>
std::vector<utils::Result<std::unique_ptr<Rows>>> RunRows(DBTX& db, const Statement& st, const std::vector<P>& rows,
                                                          F args) {
  std::vector<Call> calls;
  calls.reserve(rows.size());
  for (const auto& p : rows) calls.push_back(Call{&st, args(p)});
  return db.RunEach(calls);
}

std::vector<utils::Result<std::int64_t>> IntsOf(const std::vector<utils::Result<std::unique_ptr<Rows>>>& results) {
  std::vector<utils::Result<std::int64_t>> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back(OneIntOf(r));
  return out;
}

// The first column of every row, each read by `read`.
template <class T>
utils::Result<std::vector<T>> FirstColumn(const Rows& r, T (RowScanner::*read)(int)) {
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(r.RowCount()));
  for (int i = 0; i < r.RowCount(); ++i) {
    RowScanner sc(r, i);
    out.push_back((sc.*read)(0));
    if (sc.Err()) return sc.Err();
  }
  return out;
}

std::vector<utils::Error> ErrorsOf(const std::vector<utils::Result<std::unique_ptr<Rows>>>& results) {
  std::vector<utils::Error> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back(r ? utils::Error() : r.error());
  return out;
}

}  // namespace

utils::Error Queries::CreateSchema() { return ExecOnly(*db_, kCreateSchema, {}); }

utils::Result<std::int64_t> Queries::CreateSync(const Time& fileUpdatedTime) {
  return OneInt(*db_, kCreateSync, {TimeArg(fileUpdatedTime)});
}

utils::Result<std::int64_t> Queries::CreateDispatch(const CreateDispatchParams& p) {
  return OneInt(*db_, kCreateDispatch, DispatchArgs(p));
}

utils::Result<std::int64_t> Queries::CreateOrUpdateCadEvent(const CreateOrUpdateCadEventParams& p) {
  return OneInt(*db_, kCreateOrUpdateCadEvent, CadEventArgs(p));
}

utils::Error Queries::CreateEventDispatch(const CreateEventDispatchParams& p) {
  return ExecOnly(*db_, kCreateEventDispatch, EventDispatchArgs(p));
}

utils::Error Queries::CreateCategorizedEvent(const CreateCategorizedEventParams& p) {
  return ExecOnly(*db_, kCreateCategorizedEvent, CategorizedEventArgs(p));
}

std::vector<utils::Result<std::int64_t>> Queries::CreateDispatches(const std::vector<CreateDispatchParams>& rows) {
  return IntsOf(RunRows(*db_, kCreateDispatch, rows, DispatchArgs));
}

std::vector<utils::Result<std::int64_t>> Queries::CreateOrUpdateCadEvents(
    const std::vector<CreateOrUpdateCadEventParams>& rows) {
  return IntsOf(RunRows(*db_, kCreateOrUpdateCadEvent, rows, CadEventArgs));
}

std::vector<utils::Error> Queries::CreateEventDispatches(const std::vector<CreateEventDispatchParams>& rows) {
  return ErrorsOf(RunRows(*db_, kCreateEventDispatch, rows, EventDispatchArgs));
}

std::vector<utils::Error> Queries::CreateCategorizedEvents(const std::vector<CreateCategorizedEventParams>& rows) {
  return ErrorsOf(RunRows(*db_, kCreateCategorizedEvent, rows, CategorizedEventArgs));
}

namespace {

// One array argument per column of the rows' single-statement arguments.
template <class P, class F>
Args ColumnArgs(const std::vector<P>& rows, F args, std::size_t columns) {
  std::vector<Args> cols(columns);
  for (auto& c : cols) c.reserve(rows.size());
  for (const auto& p : rows) {
    Args a = args(p);
    for (std::size_t k = 0; k < columns; ++k) cols[k].push_back(std::move(a[k]));
  }
  Args out;
  out.reserve(columns);
  for (const auto& c : cols) out.push_back(ArrayArg(c));
  return out;
}

}  // namespace

utils::Result<std::vector<std::int64_t>> Queries::CreateDispatchBatch(const std::vector<CreateDispatchParams>& rows) {
  auto result = db_->Run(kCreateDispatchBatch, ColumnArgs(rows, DispatchArgs, 7));
  if (!result) return result.error();
  const Rows& r = **result;
  if (static_cast<std::size_t>(r.RowCount()) != rows.size())
    return utils::Error("dispatch batch gave " + std::to_string(r.RowCount()) + " ids for " +
                        std::to_string(rows.size()) + " rows");
  return FirstColumn(r, &RowScanner::Int);
}

utils::Error Queries::CreateOrUpdateCadEventBatch(const std::vector<CreateOrUpdateCadEventParams>& rows) {
  return ExecOnly(*db_, kCreateOrUpdateCadEventBatch, ColumnArgs(rows, CadEventArgs, 4));
}

utils::Error Queries::CreateEventDispatchBatch(const std::vector<CreateEventDispatchParams>& rows) {
  return ExecOnly(*db_, kCreateEventDispatchBatch, ColumnArgs(rows, EventDispatchArgs, 2));
}

utils::Error Queries::CreateCategorizedEventBatch(const std::vector<CreateCategorizedEventParams>& rows) {
  return ExecOnly(*db_, kCreateCategorizedEventBatch, ColumnArgs(rows, CategorizedEventArgs, 3));
}

utils::Error Queries::CreateFailedCategorizedEvent(const CreateFailedCategorizedEventParams& p) {
  return ExecOnly(*db_, kCreateFailedCategorizedEvent,
                  {IntArg(p.EventID), TextArg(p.CategoryAction), IntArg(p.FailureCode), OptIntArg(p.SyncID)});
}

utils::Result<CadSync> Queries::GetCadSync() {
  auto rows = db_->Run(kGetCadSync, {});
  if (!rows) return rows.error();
  if ((*rows)->RowCount() == 0) return ErrNoRows();
  RowScanner sc(**rows, 0);
  CadSync s;
  s.ID = sc.Int(0);
  s.FileUpdatedTime = sc.TimeAt(1);
  if (sc.Err()) return sc.Err();
  return s;
}

utils::Error Queries::FinishSync(std::int64_t id) { return ExecOnly(*db_, kFinishSync, {IntArg(id)}); }

utils::Result<SyncResumeState> Queries::GetSyncResumeState() {
  auto rows = db_->Run(kGetSyncResumeState, {});
  if (!rows) return rows.error();
  if ((*rows)->RowCount() == 0) return ErrNoRows();
  const Rows& r = **rows;
  SyncResumeState s;
  s.any = !r.IsNull(0, 0);
  s.lastFinished = s.any && r.Text(0, 0) == "t";
  RowScanner sc(r, 0);
  s.lastFinishedTime = sc.OptTimeAt(1);
  if (sc.Err()) return sc.Err();
  return s;
}

utils::Result<std::vector<std::string>> Queries::GetOfficers() {
  auto rows = db_->Run(kGetOfficers, {});
  if (!rows) return rows.error();
  return FirstColumn(**rows, &RowScanner::Text);
}

utils::Result<std::vector<GetCadRecordingsRow>> Queries::GetCadRecordings(const GetCadRecordingsParams& p) {
  // The event times sort from the events' own indexes, which the keys-first
  // form would not read.
  const bool byEvent = p.OrderBy == "eventStartTime" || p.OrderBy == "eventEndTime";
  auto rows = db_->Run(byEvent ? kGetCadRecordings : kGetCadRecordingsByKeys, RecordingsArgs(p));
  if (!rows) return rows.error();
  const Rows& r = **rows;
  std::vector<GetCadRecordingsRow> out;
  out.reserve(r.RowCount());
  for (int i = 0; i < r.RowCount(); ++i) {
    RowScanner sc(r, i);
    GetCadRecordingsRow x;
    x.ID = sc.Int(0);
    x.DispatchNumber = sc.Text(1);
    x.DispatchTime = sc.TimeAt(2);
    x.ClearanceTime = sc.TimeAt(3);
    x.Officer = sc.Text(4);
    x.CaseNumber = sc.OptText(5);
    x.Category = sc.Text(6);
    x.MetaData = sc.Text(7);
    x.ID_2 = sc.Int(8);
    x.DispatchID = sc.Int(9);
    x.EventID = sc.Int(10);
    x.EventID_2 = sc.Int(11);
    x.StartTime = sc.OptTimeAt(12);
    x.EndTime = sc.OptTimeAt(13);
    x.CameraID = sc.Text(14);
    x.EventID_3 = sc.Int(15);
    x.Category_2 = sc.Text(16);
    x.SyncID = sc.OptInt(17);
    x.ID_3 = sc.Int(18);
    x.FileUpdatedTime = sc.TimeAt(19);
    if (sc.Err()) return sc.Err();
    out.push_back(std::move(x));
  }
  return out;
}

utils::Result<std::int64_t> Queries::GetNumberOfCadRecordings(const GetNumberOfCadRecordingsParams& p) {
  const bool unfiltered = !p.StartTime && !p.EndTime && p.Officer && p.Officer->empty();
  if (unfiltered && !p.SearchQuery) return OneInt(*db_, kGetNumberOfAllCadRecordings, {});
  if (unfiltered) {
    auto most = OneInt(*db_, kSearchMatchesMost, {OptTextArg(p.SearchQuery)});
    if (!most) return most.error();
    if (*most) return OneInt(*db_, kGetNumberOfCadRecordingsSearchUnmatched, {OptTextArg(p.SearchQuery)});
  }
  return OneInt(*db_, p.SearchQuery ? kGetNumberOfCadRecordingsSearch : kGetNumberOfCadRecordings,
                RecordingsCountArgs(p));
}

Args RecordingsArgs(const GetCadRecordingsParams& p) {
  return {IntArg(p.Limit),         IntArg(p.Offset),      OptTextArg(p.OrderBy),   OptTextArg(p.SortDirection),
          OptTimeArg(p.StartTime), OptTimeArg(p.EndTime), TextArrayArg(p.Officer), OptTextArg(p.SearchQuery)};
}

Args RecordingsCountArgs(const GetNumberOfCadRecordingsParams& p) {
  return {OptTimeArg(p.StartTime), OptTimeArg(p.EndTime), TextArrayArg(p.Officer), OptTextArg(p.SearchQuery)};
}

}  // namespace olvaris::sqlc
