/*
 * Tests the matcher end to end against a fake Stavelin server and a fake database. Each test fills
 * the fake's recorded events per camera, runs Match over records built from short specs, and then
 * checks the stored dispatches, events and links, the category requests sent, and the stats. The
 * server fake's assign hook picks each reply by call number, which drives the status 2 path, the
 * status 3 resend path and the failure paths. The database fake's fail sets make chosen stores
 * fail. Helper tests at the end cover id extraction, key, map and time text.
 */
#include "internal/cadsync/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "internal/cad/testing/support.h"
#include "internal/cadsync/testing/fakes.h"

namespace olvaris::cadsync {
namespace {

using namespace cad::testing;
using namespace std::chrono_literals;

using namespace testing;
using Cat = FakeDb::Categorized;
using Fail = FakeDb::Failed;
using Cats = std::map<std::string, std::string>;

// Fresh fakes for each test. Ann owns two cameras and Bob one, so looking up a camera by officer
// name has a name with more than one match.
class MatcherTest : public ::testing::Test {
 public:
  void SetUp() override {
    sv = std::make_shared<FakeStavelin>();
    db = std::make_shared<FakeDb>();
    sv->cameras = {Cam("cam-ann", "Ann"), Cam("cam-ann-2", "Ann"), Cam("cam-bob", "Bob")};
  }
  // Builds a new matcher over the shared fakes each time. Counters therefore live only in the
  // returned stats, while stored rows and recorded calls build up in the fakes across runs.
  MatcherImpl Make(std::size_t batchSize = kMatcherBatchSize) { return MatcherImpl(*db, *sv, batchSize); }
  // Runs one Match with sync id 7 by default, which is why the checks below expect rows such as
  // {11, 7, "Theft"}.
  MatchStats Run(const std::vector<RawSpec>& specs, std::optional<std::int64_t> syncId = 7,
                 std::size_t batchSize = kMatcherBatchSize) {
    return Make(batchSize).Match(Batch(specs), syncId, sv->cameras);
  }

  std::shared_ptr<FakeStavelin> sv;
  std::shared_ptr<FakeDb> db;
};

// Lookup is by exact officer name, and the first listed camera wins: Ann gets cam-ann, not
// cam-ann-2. "ann" and "Carl" find no camera, so they are counted as noCamera and reach neither
// the server nor the database.
TEST_F(MatcherTest, CameraByExactNameFirstWins) {
  LogCapture logs;
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann")};
  auto stats = Run({{"Ann", "D1", "Theft"}, {"ann", "D2", "Theft"}, {"Carl", "D3", "Theft"}});
  ASSERT_EQ(sv->RecordedCalls().size(), 1u);
  EXPECT_EQ(sv->RecordedCalls()[0].camera, "cam-ann");
  // The recorded-events window is the dispatch's own start and stop taken from the default record
  // spec.
  EXPECT_EQ(sv->RecordedCalls()[0].start, T("2026-01-10T08:00:00Z"));
  EXPECT_EQ(sv->RecordedCalls()[0].stop, T("2026-01-10T09:00:00Z"));
  EXPECT_EQ(stats.noCamera, 2u);
  EXPECT_NE(logs.Find("no camera found for user ann"), nullptr);
  EXPECT_NE(logs.Find("no camera found for user Carl"), nullptr);
  ASSERT_EQ(db->dispatches().size(), 1u);
  const auto d = db->dispatches()[0];
  EXPECT_EQ(d.DispatchNumber, "D1");
  EXPECT_EQ(d.Officer, "Ann");
  EXPECT_EQ(d.Category, "Theft");
  EXPECT_EQ(d.CaseNumber, std::optional<std::string>("C-1"));
  EXPECT_EQ(d.MetaData, R"({"officer":"Ann"})");
  EXPECT_EQ(d.ID, 0);
}

// Event 12's unreadable times are stored as absent rather than dropping the event. Both of Ann's
// events are linked to the first stored dispatch (id 1 in the fake) and share one request with
// "Theft" set to "Add".
TEST_F(MatcherTest, StoresDispatchEventsLinksAndCategories) {
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann"), Rec(12, "cam-ann", std::nullopt, "not a time")};
  auto stats = Run({{"Ann", "D1", "Theft", std::nullopt}, {"Bob", "D2", "Assault"}});
  EXPECT_EQ(stats.records, 2u);
  EXPECT_TRUE(stats.AllStored());
  ASSERT_EQ(db->dispatches().size(), 2u);
  EXPECT_FALSE(db->dispatches()[0].CaseNumber.has_value());
  // Bob has no events in the window: stored, but no links and no request.
  ASSERT_EQ(db->events().size(), 2u);
  EXPECT_EQ(db->events()[0].StartTime, T("2026-01-10T08:10:00Z"));
  EXPECT_FALSE(db->events()[1].StartTime.has_value());
  EXPECT_FALSE(db->events()[1].EndTime.has_value());  // unreadable: left absent, still stored
  EXPECT_EQ(db->events()[1].CameraID, "cam-ann");
  EXPECT_EQ(db->Links(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 11}, {1, 12}}));
  ASSERT_EQ(sv->AssignCalls().size(), 1u);
  ASSERT_EQ(sv->AssignCalls()[0].size(), 2u);
  EXPECT_EQ(sv->AssignCalls()[0][0].EventId, 11);
  EXPECT_EQ(sv->AssignCalls()[0][0].CategoriesToAssign, (Cats{{"Theft", "Add"}}));
  EXPECT_EQ(db->CategorizedEvents(), (std::vector<Cat>{{11, 7, "Theft"}, {12, 7, "Theft"}}));
  EXPECT_TRUE(db->FailedEvents().empty());
}

// An event id seen under two cameras forms a single request entry whose map holds both categories.
// Each dispatch still keeps its own link, and each category gets its own categorised row, in key
// order.
TEST_F(MatcherTest, SharedEventGetsOneEntryWithBothCategories) {
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann")};
  sv->recorded["cam-bob"] = {Rec(11, "cam-ann")};
  Run({{"Ann", "D1", "Theft"}, {"Bob", "D2", "Assault"}});
  ASSERT_EQ(sv->AssignCalls().size(), 1u);
  ASSERT_EQ(sv->AssignCalls()[0].size(), 1u);
  EXPECT_EQ(sv->AssignCalls()[0][0].CategoriesToAssign, (Cats{{"Assault", "Add"}, {"Theft", "Add"}}));
  EXPECT_EQ(db->Links().size(), 2u);
  EXPECT_EQ(db->CategorizedEvents(), (std::vector<Cat>{{11, 7, "Assault"}, {11, 7, "Theft"}}));
}

// With a batch size of 1000, Ann's events 1 to 1000 fill the first request and event 1001 opens
// the second. Bob's event 1001 merges into its entry in that open batch. His event 1 sits only in
// the closed first batch, so it gets a new entry.
TEST_F(MatcherTest, BatchClosesAtBatchSizeEvents) {
  for (int i = 1; i <= 1001; ++i) sv->recorded["cam-ann"].push_back(Rec(i, "cam-ann"));
  // The same events again for Bob: counted again, so they land in new entries.
  sv->recorded["cam-bob"] = {Rec(1, "cam-ann"), Rec(1001, "cam-ann")};
  Run({{"Ann", "D1", "Theft"}, {"Bob", "D2", "Assault"}});
  const auto calls = sv->AssignCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].size(), 1000u);
  EXPECT_EQ(calls[0].back().EventId, 1000);
  // The 1001st event starts the second batch; Bob's event 1 is new there,
  // his 1001 joins the existing entry.
  ASSERT_EQ(calls[1].size(), 2u);
  EXPECT_EQ(calls[1][0].EventId, 1001);
  EXPECT_EQ(calls[1][0].CategoriesToAssign, (Cats{{"Assault", "Add"}, {"Theft", "Add"}}));
  EXPECT_EQ(calls[1][1].EventId, 1);
  EXPECT_EQ(calls[1][1].CategoriesToAssign, (Cats{{"Assault", "Add"}}));
}

// Status 2 lists per-event failures. Event 11's Theft gets a failed row with the server's code 12
// and is logged, while its Assault and event 12 are still stored as categorised. Event 99 was
// never asked for, so it is neither stored nor logged.
TEST_F(MatcherTest, Status2StoresFailedAndRemainingCategories) {
  LogCapture logs;
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann"), Rec(12, "cam-ann")};
  sv->recorded["cam-bob"] = {Rec(11, "cam-ann")};
  sv->assign = [](const auto&, int) { return Reply(2, "partly", {{11, "Theft", 12}, {99, "Theft", 5}}); };
  Run({{"Ann", "D1", "Theft"}, {"Bob", "D2", "Assault"}});
  EXPECT_EQ(db->FailedEvents(), (std::vector<Fail>{{11, 7, {{"Theft", "Add"}}, 12}}));
  EXPECT_EQ(db->CategorizedEvents(), (std::vector<Cat>{{11, 7, "Assault"}, {12, 7, "Theft"}}));
  EXPECT_NE(logs.Find("failed to categorize eventId 11, map[Theft:Add], errorCode 12"), nullptr);
  EXPECT_EQ(logs.Find("failed to categorize eventId 99, map[Theft:Add], errorCode 5"), nullptr);
}

// Status 3 names refused events with "event ID: n". Event 12 is stored as failed with both its
// categories and code 3000, and the unknown id 77 is ignored. The rest, 11 and 13, go out again as
// a second request, which makes requests 2.
TEST_F(MatcherTest, Status3FailsNamedEventsAndResendsTheRest) {
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann"), Rec(12, "cam-ann"), Rec(13, "cam-ann")};
  sv->recorded["cam-bob"] = {Rec(12, "cam-ann")};
  sv->assign = [](const auto&, int call) {
    return call == 1 ? Reply(3, "event ID: 12 is locked, event ID: 77 is unknown") : Reply(0);
  };
  auto stats = Run({{"Ann", "D1", "Theft"}, {"Bob", "D2", "Assault"}});
  const auto calls = sv->AssignCalls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].size(), 2u);
  EXPECT_EQ(calls[1][0].EventId, 11);
  EXPECT_EQ(calls[1][1].EventId, 13);
  EXPECT_EQ(stats.requests, 2u);
  EXPECT_EQ(db->FailedEvents(), (std::vector<Fail>{{12, 7, {{"Assault", "Add"}, {"Theft", "Add"}}, 3000}}));
  EXPECT_EQ(db->CategorizedEvents(), (std::vector<Cat>{{11, 7, "Theft"}, {13, 7, "Theft"}}));
}

// A status 3 reply naming no event of the request ends the batch after one request with nothing
// stored, and counts as one failed request. The three replies are: an id that was not asked for,
// no id at all, and an id beyond int64.
TEST_F(MatcherTest, Status3NamingNothingEndsTheBatch) {
  LogCapture logs;
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann")};
  for (const char* message : {"event ID: 99 is locked", "no ids at all", "event ID: 99999999999999999999"}) {
    auto m = message;
    // The message pointer is captured by value, so each hook keeps its own text.
    sv->assign = [m](const auto&, int) { return Reply(3, m); };
    // The fake keeps the calls of every run, so this run's calls are counted from here.
    const std::size_t before = sv->AssignCalls().size();
    auto stats = Run({{"Ann", "D1", "Theft"}});
    EXPECT_EQ(sv->AssignCalls().size() - before, 1u) << message;
    EXPECT_EQ(stats.requestsFailed, 1u) << message;
  }
  EXPECT_TRUE(db->FailedEvents().empty());
  EXPECT_TRUE(db->CategorizedEvents().empty());
  EXPECT_NE(logs.ErrorOf("category request refused with status 3 without naming an event of the request; 1 entries "
                         "are not sent again"),
            "<no such line>");
}

// Statuses other than 0, 2 and 3 store nothing, not even the per-event failures listed in the
// reply.
TEST_F(MatcherTest, OtherStatusesAndFailedRequestsStoreNothing) {
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann"), Rec(12, "cam-ann")};
  for (int status : {1, 4, -1}) {
    sv->assign = [status](const auto&, int) { return Reply(status, "nope", {{11, "Theft", 1}}); };
    Run({{"Ann", "D1", "Theft"}});
  }
  // A request error drops its batch; the next batch is still sent.
  sv->assign = [](const auto&, int call) -> utils::Result<stavelin::AssignEventCategoryReplyV1> {
    if (call == 4) return utils::Error("failed to request, not connected to nats broker");
    return Reply(0);
  };
  // Batch size 1 splits Ann's two events into two requests. Call numbers go on across runs and the
  // three runs above sent one each, so call 4 is this run's first request. It fails, yet the
  // second request is still sent and event 12 is categorised.
  auto stats = Run({{"Ann", "D1", "Theft"}}, 7, 1);
  EXPECT_EQ(stats.requests, 2u);
  EXPECT_EQ(stats.requestsFailed, 1u);
  EXPECT_EQ(db->CategorizedEvents(), (std::vector<Cat>{{12, 7, "Theft"}}));
  EXPECT_TRUE(db->FailedEvents().empty());
}

// Only the categories of stored events of stored dispatches are asked for:
// the outcome of any other could not be stored.
TEST_F(MatcherTest, FailedStoresAreSkippedAndNotRequested) {
  struct Case {
    const char* name;
    std::function<void(FakeDb&)> arrange;
    std::size_t storeFailed;
    std::vector<std::pair<std::int64_t, Cats>> asked;  // the entries of the one request; empty: none
  } cases[] = {
      {"an event, and a dispatch with its events",
       [](FakeDb& fake) {
         fake.failEvents = {12};
         fake.failDispatches = {"D2"};
       },
       4,  // event 12, dispatch D2 and its events 13 and 14
       {{11, {{"Theft", "Add"}}}, {14, {{"Welfare", "Add"}}}}},
      {"the dispatch of one category of a shared event",
       [](FakeDb& fake) { fake.failDispatches = {"D3"}; },
       2,  // dispatch D3 and its event 14
       {{11, {{"Theft", "Add"}}}, {12, {{"Theft", "Add"}}}, {13, {{"Assault", "Add"}}}, {14, {{"Assault", "Add"}}}}},
      {"the whole batch (the database away)", [](FakeDb& fake) { fake.Close(); }, 8, {}},
  };
  // SetUp runs again so each case starts from fresh fakes. D2 failing counts D2 plus its events 13
  // and 14, while 14 is still asked for under D3's Welfare. With the database closed, all three
  // dispatches and all five event stores fail, and nothing is requested.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sv->recorded["cam-ann"] = {Rec(11, "cam-ann"), Rec(12, "cam-ann")};
    sv->recorded["cam-bob"] = {Rec(13, "cam-bob"), Rec(14, "cam-bob")};
    c.arrange(*db);
    // Carl shares Bob's second event under another category.
    sv->cameras.push_back(Cam("cam-carl", "Carl"));
    // Carl's recorded event 14 belongs to Bob's camera, so D3 and D2 share it.
    sv->recorded["cam-carl"] = {Rec(14, "cam-bob")};
    auto stats = Run({{"Ann", "D1", "Theft"}, {"Bob", "D2", "Assault"}, {"Carl", "D3", "Welfare"}});
    EXPECT_FALSE(stats.AllStored());
    EXPECT_EQ(stats.storeFailed, c.storeFailed);
    const auto calls = sv->AssignCalls();
    if (c.asked.empty()) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(stats.requests, 0u);
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), c.asked.size());
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(calls[0][i].EventId, c.asked[i].first) << i;
      EXPECT_EQ(calls[0][i].CategoriesToAssign, c.asked[i].second) << i;
    }
  }
}

// Every way a dispatch can end without its categorisation rows stored
// shows in the stats, so the sync keeps its XML file for another try.
TEST_F(MatcherTest, DispatchWithoutItsCategorisationRowsIsNotAllStored) {
  using ReplyResult = utils::Result<stavelin::AssignEventCategoryReplyV1>;
  struct Case {
    const char* name;
    std::function<void(MatcherTest&)> arrange;
    bool allStored;
  };
  const Case cases[] = {
      {"stored and categorised", [](MatcherTest&) {}, true},
      {"per-event refusals stored as failed rows",
       [](MatcherTest& t) { t.sv->assign = [](const auto&, int) {
                              return Reply(2, "", {{11, "Theft", 4}});
                            }; }, true},
      {"locked event stored as a failed row, the rest resent",
       [](MatcherTest& t) {
         // A locked event stored as failed, followed by a clean resend of the rest, still counts
         // as all stored.
         t.sv->assign = [](const auto&, int call) { return call == 1 ? Reply(3, "event ID: 11") : Reply(0); };
       },
       true},
      {"request time-out",
       [](MatcherTest& t) {
         t.sv->assign = [](const auto&, int) -> ReplyResult { return utils::Error("nats: timeout"); };
       },
       false},
      {"no responders",
       [](MatcherTest& t) {
         t.sv->assign = [](const auto&, int) -> ReplyResult { return utils::Error("nats: no responders available"); };
       },
       false},
      {"status 1", [](MatcherTest& t) { t.sv->assign = [](const auto&, int) { return Reply(1, "busy"); }; }, false},
      {"status 7", [](MatcherTest& t) { t.sv->assign = [](const auto&, int) { return Reply(7, "?"); }; }, false},
      {"status 3 naming nothing",
       [](MatcherTest& t) { t.sv->assign = [](const auto&, int) { return Reply(3, "locked"); }; }, false},
      {"link not stored", [](MatcherTest& t) { t.db->failLinks = {12}; }, false},
      {"categorised row not stored", [](MatcherTest& t) { t.db->failCategorized = {12}; }, false},
      {"failed row not stored",
       [](MatcherTest& t) {
         // Event 11's failed row cannot be stored, so even an answered request does not end
         // stored.
         t.db->failFailedRows = {11};
         t.sv->assign = [](const auto&, int) { return Reply(2, "", {{11, "Theft", 4}}); };
       },
       false},
      {"locked event's failed row not stored",
       [](MatcherTest& t) {
         t.db->failFailedRows = {11};
         t.sv->assign = [](const auto&, int call) { return call == 1 ? Reply(3, "event ID: 11") : Reply(0); };
       },
       false},
  };
  // Each case runs only Ann's dispatch, and the dispatch itself is always stored. allStored
  // therefore reflects only whether its links and category outcomes were stored.
  for (const auto& c : cases) {
    SetUp();
    LogCapture logs;
    sv->recorded["cam-ann"] = {Rec(11, "cam-ann"), Rec(12, "cam-ann")};
    c.arrange(*this);
    auto stats = Run({{"Ann", "D1", "Theft"}});
    EXPECT_EQ(stats.AllStored(), c.allStored) << c.name;
    EXPECT_EQ(db->dispatches().size(), 1u) << c.name;
  }
  // A refusal other than status 3 is logged with its status.
  LogCapture logs;
  sv->assign = [](const auto&, int) { return Reply(1, "busy"); };
  Run({{"Ann", "D1", "Theft"}});
  // The refusal log line carries the status and the entry count, with the server's message as its
  // error.
  EXPECT_EQ(logs.ErrorOf("category request refused with status 1; nothing is stored for its 2 entries"), "busy");
}

TEST_F(MatcherTest, FailedRecordedEventsRequestSkipsTheDispatch) {
  LogCapture logs;
  sv->recordedFails = {"cam-ann"};
  sv->recorded["cam-bob"] = {Rec(13, "cam-bob")};
  // Ann's start has a .5 fraction and a +02:00 offset, and the log line below shows both kept in
  // TimeText form.
  auto stats = Run({{"Ann", "D1", "Theft", "C-1", "2026-01-10T10:00:00.5+02:00", "2026-01-10T11:00:00+02:00"},
                    {"Bob", "D2", "Assault"}});
  // The failed fetch skips Ann's dispatch entirely; only Bob's D2 is stored.
  EXPECT_EQ(stats.fetchFailed, 1u);
  ASSERT_EQ(db->dispatches().size(), 1u);
  EXPECT_EQ(db->dispatches()[0].DispatchNumber, "D2");
  EXPECT_EQ(logs.ErrorOf("Failed to get recordings for camera cam-ann in interval 2026-01-10 10:00:00.5 +0200 +0200 "
                         "to 2026-01-10 11:00:00 +0200 +0200"),
            "{HttpErrorCode:500 Message:boom}");
}

// The requests of a batch run side by side, at most the matcher's bound at
// once, and answers that come back out of order change nothing: dispatches,
// events, request entries and log lines follow the records.
TEST_F(MatcherTest, RecordedEventsRequestsRunSideBySideInRecordOrder) {
  constexpr std::size_t kInFlight = 4;
  std::vector<RawSpec> specs;
  sv->cameras.clear();
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    sv->cameras.push_back(Cam("cam-" + n, "O" + n));
    // Each officer has an own event 100+i plus one of 200, 201 or 202, shared by every third
    // officer. Categories alternate Noise and Theft, so each shared event collects both.
    sv->recorded["cam-" + n] = {Rec(100 + i, "cam-" + n), Rec(200 + i % 3, "cam-" + n)};
    specs.push_back({"O" + n, "D" + n, i % 2 ? "Theft" : "Noise"});
    // An officer with no camera right after record 5 checks that its log line keeps its place in
    // record order.
    if (i == 5) specs.push_back({"Nobody", "DX", "Theft"});
  }
  // cam-7's fetch fails, so D7 and event 107 are missing from the results below.
  sv->recordedFails = {"cam-7"};

  // The first kInFlight requests wait until all of them are in flight, and
  // the first record's answer comes after the others of that group.
  std::mutex mu;
  std::condition_variable cv;
  std::size_t inFlight = 0, maxInFlight = 0, arrived = 0, returned = 0;
  // The first kInFlight fetches block until all of them are inside, which proves that many run at
  // once. cam-0 also waits until the other three of its group have returned, so its answer comes
  // last. maxInFlight records the highest overlap seen.
  sv->onRecorded = [&](const std::string& camera) {
    std::unique_lock lk(mu);
    maxInFlight = std::max(maxInFlight, ++inFlight);
    if (++arrived <= kInFlight) {
      cv.notify_all();
      // The time-outs only keep a broken matcher from hanging the test.
      EXPECT_TRUE(cv.wait_for(lk, 30s, [&] { return arrived >= kInFlight; }));
      if (camera == "cam-0") {
        EXPECT_TRUE(cv.wait_for(lk, 30s, [&] { return returned >= kInFlight - 1; }));
      }
    }
    --inFlight;
    ++returned;
    cv.notify_all();
  };
  LogCapture logs;
  auto stats = MatcherImpl(*db, *sv, kMatcherBatchSize, kInFlight).Match(Batch(specs), 7, sv->cameras);
  sv->onRecorded = nullptr;

  // The bound is reached and never exceeded.
  EXPECT_EQ(maxInFlight, kInFlight);
  // Twelve fetches, because Nobody never reaches the server.
  EXPECT_EQ(sv->RecordedCalls().size(), 12u);
  EXPECT_EQ(stats.noCamera, 1u);
  EXPECT_EQ(stats.fetchFailed, 1u);
  std::vector<std::string> stored;
  for (const auto& d : db->dispatches()) stored.push_back(d.DispatchNumber);
  EXPECT_EQ(stored, (std::vector<std::string>{"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D8", "D9", "D10", "D11"}));
  std::vector<std::int64_t> events;
  for (const auto& e : db->events()) events.push_back(e.EventID);
  // Shared events are stored once per dispatch, so 200 to 202 repeat, and they follow record order
  // despite cam-0 answering late.
  EXPECT_EQ(events, (std::vector<std::int64_t>{100, 200, 101, 201, 102, 202, 103, 200, 104, 201, 105,
                                               202, 106, 200, 108, 202, 109, 200, 110, 201, 111, 202}));
  const auto calls = sv->AssignCalls();
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::pair<std::int64_t, Cats>> entries;
  for (const auto& e : calls[0]) entries.emplace_back(e.EventId, e.CategoriesToAssign);
  const Cats noise{{"Noise", "Add"}}, theft{{"Theft", "Add"}}, both{{"Noise", "Add"}, {"Theft", "Add"}};
  // Entries keep first-seen order: a shared event stays where it first appeared, and later
  // dispatches only add their category to it.
  EXPECT_EQ(entries, (std::vector<std::pair<std::int64_t, Cats>>{{100, noise},
                                                                 {200, both},
                                                                 {101, theft},
                                                                 {201, both},
                                                                 {102, noise},
                                                                 {202, both},
                                                                 {103, theft},
                                                                 {104, noise},
                                                                 {105, theft},
                                                                 {106, noise},
                                                                 {108, noise},
                                                                 {109, theft},
                                                                 {110, noise},
                                                                 {111, theft}}));
  std::vector<std::string> lines;
  for (const auto& m : logs.Messages())
    if (m.find("no camera") != std::string::npos || m.find("Failed to get") != std::string::npos) lines.push_back(m);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO no camera found for user Nobody");
  // Nobody's line comes before cam-7's failure, following record order even though the fetches
  // overlapped.
  EXPECT_EQ(lines[1].rfind("ERROR Failed to get recordings for camera cam-7 ", 0), 0u) << lines[1];
}

TEST_F(MatcherTest, WithoutSyncIdRowsHaveNone) {
  sv->recorded["cam-ann"] = {Rec(11, "cam-ann")};
  // The first run's status 3 stores event 11 as failed. The second run uses the fake's default
  // reply, which categorises as in the earlier tests. Neither run has a sync id.
  sv->assign = [](const auto&, int call) { return call == 1 ? Reply(3, "event ID: 11") : Reply(0); };
  Run({{"Ann", "D1", "Theft"}}, std::nullopt);
  sv->assign = nullptr;
  Run({{"Ann", "D1", "Theft"}}, std::nullopt);
  EXPECT_EQ(db->FailedEvents(), (std::vector<Fail>{{11, std::nullopt, {{"Theft", "Add"}}, 3000}}));
  EXPECT_EQ(db->CategorizedEvents(), (std::vector<Cat>{{11, std::nullopt, "Theft"}}));
}

TEST(MatcherHelpers, ExtractEventIds) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> ids;
    bool error = false;
  };
  // Only the exact "event ID: " followed by an optionally signed number counts. "ID:8" without the
  // space, "x" and a capitalised prefix are skipped. A repeated prefix matches at its second
  // occurrence. One id past the int64 maximum makes the whole call an error, even after a valid
  // id.
  const Case cases[] = {
      {"", {}},
      {"event ID: 5 is locked", {5}},
      {"event ID: 5, event ID: -7; event ID:8 event ID: x event ID: 9", {5, -7, 9}},
      {"event ID: event ID: 3", {3}},
      {"Event ID: 3", {}},
      {"event ID: 9223372036854775807", {9223372036854775807}},
      {"event ID: 1 event ID: 9223372036854775808", {}, true},
  };
  for (const auto& c : cases) {
    auto r = extractEventIDs(c.text);
    EXPECT_EQ(!r.ok(), c.error) << c.text;
    if (r.ok()) {
      EXPECT_EQ(*r, c.ids) << c.text;
    }
  }
}

TEST(MatcherHelpers, KeysTimesAndMaps) {
  EXPECT_EQ(getKey({}), "");
  EXPECT_EQ(getKey({{"b", "Add"}, {"a", "Add"}}), "a");
  // MapText prints the keys sorted, as map[k:v ...].
  EXPECT_EQ(MapText({{"b", "Add"}, {"a", "Remove"}}), "map[a:Remove b:Add]");
  EXPECT_EQ(MapText({}), "map[]");
  EXPECT_EQ(TimeText(T("2026-01-10T08:00:00Z")), "2026-01-10 08:00:00 +0000 UTC");
  // Trailing zeros of the fraction are dropped, and a non-UTC offset is printed twice.
  EXPECT_EQ(TimeText(T("2026-01-10T08:00:00.120-05:30")), "2026-01-10 08:00:00.12 -0530 -0530");
  // Without the "T" separator the text is not accepted; a valid time compares equal across
  // offsets.
  EXPECT_FALSE(createTime("2026-01-10 08:00:00Z").has_value());
  EXPECT_EQ(createTime("2026-01-10T08:00:00.5+02:00"), T("2026-01-10T06:00:00.5Z"));
}

}  // namespace
}  // namespace olvaris::cadsync
