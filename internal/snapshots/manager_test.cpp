/*
 * Tests the snapshot manager's polling, session reuse and file export against a scripted client
 * and a manual clock, and also tests the file-name and file-writing helpers. The fixture loads
 * settings from a fresh data folder for each test, captures the log and fixes the time zone.
 * Enable points the export at a temporary folder. FakeClient hands out one queued Poll per
 * GetEvents call and can hold those calls. Holding them lets a test freeze a run in progress while
 * it moves the clock or calls Stop.
 */
#include "internal/snapshots/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <future>

#include "internal/snapshots/config.h"
#include "internal/snapshots/detail/export.h"
#include "internal/snapshots/testing/support.h"
#include "internal/testutil/manual_clock.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/encoding.h"

namespace olvaris::snapshots {
namespace {

using namespace std::chrono_literals;
using detail::sanitizeUsername;
using detail::saveSnapshotsToDisk;
using detail::SnapshotFileName;
using detail::writeImageToDisk;
using testing::ListDir;
using testing::TempDir;
using testutil::ReadFile;

// Throws on a bad literal, so a typo fails the test instead of yielding a default time.
utils::Time At(const char* rfc3339) {
  auto t = utils::ParseRfc3339(rfc3339);
  if (!t.ok()) throw std::runtime_error(t.error().message());
  return *t;
}

// A scripted video management client that records every call.
class FakeClient : public stavelinClient {
 public:
  // One scripted GetEvents answer, together with the GetRecordingSnapshots answer of the same run.
  struct Poll {
    std::vector<Event> events;
    utils::Error eventsError;
    std::vector<RecordingSnapshot> snapshots;  // empty: one per request with `image`
    utils::Error snapshotsError;
  };

  // Sessions are numbered by how many have been requested, so the first is session-1. A set
  // sessionError fails each request, but the request is still counted.
  utils::Result<std::string> GetEventsSession(const std::vector<std::string>& types) override {
    std::lock_guard lk(mu_);
    sessionTypes.push_back(types);
    cv_.notify_all();
    if (sessionError) return sessionError;
    return "session-" + std::to_string(sessionTypes.size());
  }

  // The call is recorded and waiters are woken before the wait for Release, so WaitForEventCalls
  // sees a run that Block is holding. The next queued Poll, or an empty one once the queue is
  // exhausted, is then kept in current_ for the snapshot call.
  utils::Result<std::vector<Event>> GetEvents(const std::string& session, std::int64_t timeoutMs) override {
    std::unique_lock lk(mu_);
    eventCalls.push_back({session, timeoutMs});
    cv_.notify_all();
    cv_.wait(lk, [&] { return !blocked_; });
    current_ = polls.empty() ? Poll{} : polls.front();
    if (!polls.empty()) polls.pop_front();
    if (current_.eventsError) return current_.eventsError;
    return current_.events;
  }

  utils::Result<std::vector<RecordingSnapshot>> GetRecordingSnapshots(
      const std::vector<RecordingSnapshotRequest>& requests) override {
    std::lock_guard lk(mu_);
    snapshotCalls.push_back(requests);
    if (current_.snapshotsError) return current_.snapshotsError;
    if (!current_.snapshots.empty()) return current_.snapshots;
    std::vector<RecordingSnapshot> out;
    for (const auto& r : requests) out.push_back({r.CameraID, r.Time, utils::Base64Encode("jpeg of " + r.CameraID)});
    return out;
  }

  // Holds every GetEvents call until Release.
  void Block() {
    std::lock_guard lk(mu_);
    blocked_ = true;
  }
  void Release() {
    std::lock_guard lk(mu_);
    // notify_all wakes any GetEvents waiting on the condition; without it, a held run would stay
    // held.
    blocked_ = false;
    cv_.notify_all();
  }
  // Returns true once at least n calls have been seen and false after the limit, so a stalled task
  // fails the test instead of hanging it.
  bool WaitForEventCalls(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return eventCalls.size() >= n; });
  }
  bool WaitForSessionCalls(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return sessionTypes.size() >= n; });
  }
  std::size_t EventCallCount() {
    std::lock_guard lk(mu_);
    return eventCalls.size();
  }

  // Read by the tests once the task is stopped.
  std::deque<Poll> polls;
  utils::Error sessionError;
  std::vector<std::vector<std::string>> sessionTypes;
  std::vector<std::pair<std::string, std::int64_t>> eventCalls;
  std::vector<std::vector<RecordingSnapshotRequest>> snapshotCalls;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false;
  // The Poll of the current run, kept so that GetRecordingSnapshots answers for the same bookmarks
  // GetEvents returned.
  Poll current_;
};

class SnapshotsManagerTest : public ::testing::Test {
 protected:
  // The fixed zone makes 13:07Z in March appear as 14:07 and 12:00Z in July as 14:00, and the file
  // names in the expectations rely on this.
  void SetUp() override {
    testing::FixTimeZone();
    logs_ = testutil::CaptureLog();
    ASSERT_FALSE(LoadConfig(data_.Path()));
  }
  void Enable() {
    ASSERT_FALSE(SetLocation(out_.Path()));
    ASSERT_FALSE(SetIsEnabled(true));
  }
  // Start and Stop right away: Stop is taken only after the first run, so
  // exactly one export has run when this returns.
  void RunOnce(Manager& m) {
    m.Start();
    ASSERT_TRUE(m.Running());
    m.Stop();
    ASSERT_FALSE(m.Running());
  }

  // Lets the task of a started manager run `runs` times: the first run is
  // immediate, each later one follows a move of the clock by one interval.
  // `seen(n)` waits until the client has seen run n.
  void Runs(std::size_t runs, std::chrono::nanoseconds interval, const std::function<bool(std::size_t)>& seen) {
    for (std::size_t n = 1; n <= runs; ++n) {
      // Moving the clock by one interval reaches the next grid point, which wakes the task for run
      // n.
      if (n > 1) clock_.Advance(interval);
      ASSERT_TRUE(seen(n)) << "run " << n;
    }
  }
  void EventRuns(std::size_t runs, std::chrono::nanoseconds interval) {
    Runs(runs, interval, [&](std::size_t n) { return client_->WaitForEventCalls(n); });
  }

  TempDir data_;
  TempDir out_;
  std::shared_ptr<testutil::LineWriter> logs_;
  // Held by a shared_ptr so a test can swap in a fresh client between cases. The Manager using the
  // old client must be gone by then.
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  testutil::ManualClock clock_;
};

// None of these three settings combinations may let Start or Toggle launch the task, so no
// GetEvents call may ever happen.
TEST_F(SnapshotsManagerTest, StartRefusesWithoutSettings) {
  struct Case {
    const char* name;
    bool enabled;
    bool withFolder;
  };
  for (auto c : {Case{"disabled", false, true}, Case{"no folder", true, false}, Case{"neither", false, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(SetLocation(c.withFolder ? out_.Path() : ""));
    ASSERT_FALSE(SetIsEnabled(c.enabled));
    Manager m(client_.get(), 1h);
    m.Start();
    EXPECT_FALSE(m.Running());
    m.Toggle();
    EXPECT_FALSE(m.Running());
  }
  EXPECT_EQ(client_->EventCallCount(), 0u);
}

TEST_F(SnapshotsManagerTest, RejectsBadConstruction) {
  EXPECT_THROW(Manager(client_.get(), 0s), utils::Exception);
  EXPECT_THROW(Manager(nullptr, 1s), utils::Exception);
}

TEST_F(SnapshotsManagerTest, FirstRunIsImmediateAndStartTwiceKeepsOneTask) {
  Enable();
  Manager m(client_.get(), 1h);
  // The second Start finds running_ already set and returns without launching another task.
  m.Start();
  m.Start();
  ASSERT_TRUE(client_->WaitForEventCalls(1));
  // A second task would have made its first run before taking the stop.
  m.Stop();
  EXPECT_EQ(client_->EventCallCount(), 1u);
  ASSERT_EQ(client_->sessionTypes.size(), 1u);
  EXPECT_EQ(client_->sessionTypes[0], std::vector<std::string>{"OlvarisBookmarkEvent"});
  EXPECT_EQ(client_->eventCalls[0], (std::pair<std::string, std::int64_t>{"session-1", 1000}));
  m.Stop();  // stopped already: returns at once
}

TEST_F(SnapshotsManagerTest, PollsOnTicksAndKeepsTheSession) {
  Enable();
  // The interval is 10 ms on the manual clock, so runs 2 to 4 start only when EventRuns moves the
  // clock.
  Manager m(client_.get(), 10ms, clock_);
  m.Start();
  EventRuns(4, 10ms);
  m.Stop();
  // The session is opened once and then reused for all four runs, since none of them fails.
  EXPECT_EQ(client_->sessionTypes.size(), 1u);
  for (const auto& call : client_->eventCalls) EXPECT_EQ(call.first, "session-1");
  EXPECT_TRUE(client_->snapshotCalls.empty());  // no bookmarks, no snapshot request

  // A new task opens a new session.
  RunOnce(m);
  // Poll clears the session when its task ends, so the restarted task had to request a second one.
  EXPECT_EQ(client_->sessionTypes.size(), 2u);
  EXPECT_EQ(client_->eventCalls.back().first, "session-2");
}

// Runs keep to the grid start + k*interval: the ticks that fall within a
// long run give one run right after it, and the next run waits for the next
// point of the grid.
TEST_F(SnapshotsManagerTest, TicksMissedDuringALongRunCollapseIntoOne) {
  Enable();
  Manager m(client_.get(), 10ms, clock_);
  // The grid is measured from the clock as Poll begins. That equals this value, because the manual
  // clock has not moved yet.
  const auto start = clock_.Now();
  client_->Block();
  m.Start();
  ASSERT_TRUE(client_->WaitForEventCalls(1));
  clock_.Advance(35ms);  // the run takes three and a half intervals
  client_->Release();
  // After the release, the due time of 10 ms is already past, so run 2 starts at once. tick
  // becomes 35/10 = 3, which makes the next due time 40 ms rather than 20.
  ASSERT_TRUE(client_->WaitForEventCalls(2));
  ASSERT_TRUE(testutil::WaitUntil([&] { return clock_.Awaits(start + 40ms); }));
  EXPECT_EQ(client_->EventCallCount(), 2u);
  // From 35 ms, 5 ms more reaches the 40 ms grid point and triggers the third run.
  clock_.Advance(5ms);
  ASSERT_TRUE(client_->WaitForEventCalls(3));
  m.Stop();
  EXPECT_EQ(client_->EventCallCount(), 3u);
}

TEST_F(SnapshotsManagerTest, StopWaitsForTheRunningExport) {
  Enable();
  Manager m(client_.get(), 1h);
  client_->Block();
  m.Start();
  ASSERT_TRUE(client_->WaitForEventCalls(1));
  // Stop runs on its own thread, because it blocks until the held run returns.
  auto stopped = std::async(std::launch::async, [&] { m.Stop(); });
  // Stop has not returned after 100 ms, which shows it is waiting. running_ stays true until the
  // task has ended.
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(m.Running());
  client_->Release();
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(m.Running());
}

TEST_F(SnapshotsManagerTest, WritesOneFilePerBookmark) {
  Enable();
  FakeClient::Poll poll;
  poll.events = {
      {At("2024-03-05T15:07:09.250+02:00"), "cam-1", "Ann"},
      {At("2024-07-01T12:00:00Z"), "cam-2", "Bob/Builder:1"},
      {At("2024-03-05T13:07:09-05:30"), "cam-3", ""},
  };
  // File names take their times from the snapshots, not the bookmarks. For example, cam-3's
  // 2024-12-31T23:30Z becomes 2025-01-01_00-30-00 in the fixed zone.
  poll.snapshots = {
      {"cam-1", At("2024-03-05T13:07:09Z"), utils::Base64Encode(std::string("\xff\xd8\xff\x00one", 7))},
      {"cam-2", At("2024-07-01T12:00:00Z"), utils::Base64Encode("two")},
      {"cam-3", At("2024-12-31T23:30:00Z"), utils::Base64Encode("three")},
  };
  client_->polls.push_back(poll);
  Manager m(client_.get(), 1h);
  RunOnce(m);

  // One request per bookmark, in order, each with the bookmark's own offset.
  ASSERT_EQ(client_->snapshotCalls.size(), 1u);
  const auto& reqs = client_->snapshotCalls[0];
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].CameraID, poll.events[i].CameraID);
    EXPECT_EQ(reqs[i].Time, poll.events[i].StartTime);
    EXPECT_EQ(reqs[i].Time.offsetSeconds, poll.events[i].StartTime.offsetSeconds);
  }

  // Bob/Builder:1 loses its slash and colon, and cam-3's empty user leaves the name ending in an
  // underscore.
  EXPECT_EQ(ListDir(out_.path()), (std::vector<std::string>{
                                      "2024-03-05_14-07-09_Ann.jpg",
                                      "2024-07-01_14-00-00_BobBuilder1.jpg",
                                      "2025-01-01_00-30-00_.jpg",
                                  }));
  // The image contains a NUL byte, so the length-7 constructor is needed to keep it. The file must
  // match byte for byte.
  EXPECT_EQ(ReadFile(out_.path() / "2024-03-05_14-07-09_Ann.jpg"), std::string("\xff\xd8\xff\x00one", 7));
  EXPECT_EQ(ReadFile(out_.path() / "2024-07-01_14-00-00_BobBuilder1.jpg"), "two");
  EXPECT_FALSE(logs_->Contains("Failed to save snapshot"));
}

TEST_F(SnapshotsManagerTest, SameCameraSameSecondLeavesOneFile) {
  Enable();
  FakeClient::Poll poll;
  // Both bookmarks fall within the same second, so both snapshots map to one file name.
  poll.events = {{At("2024-03-05T13:07:09Z"), "cam-1", "Ann"}, {At("2024-03-05T13:07:09.5Z"), "cam-1", "Ann"}};
  poll.snapshots = {{"cam-1", At("2024-03-05T13:07:09Z"), utils::Base64Encode("first")},
                    {"cam-1", At("2024-03-05T13:07:09Z"), utils::Base64Encode("second")}};
  client_->polls.push_back(poll);
  ASSERT_FALSE(SetLocation(out_.Path()));
  // An existing, longer file checks that the write truncates rather than overwriting only the
  // start.
  std::ofstream(out_.path() / "2024-03-05_14-07-09_Ann.jpg") << "an older, longer file";
  Manager m(client_.get(), 1h);
  RunOnce(m);
  ASSERT_EQ(client_->snapshotCalls.at(0).size(), 2u);  // duplicates are still requested
  EXPECT_EQ(ListDir(out_.path()), std::vector<std::string>{"2024-03-05_14-07-09_Ann.jpg"});
  // Snapshots are written in order, so the content of the second one is what remains.
  EXPECT_EQ(ReadFile(out_.path() / "2024-03-05_14-07-09_Ann.jpg"), "second");
}

TEST_F(SnapshotsManagerTest, LaterBookmarkOfACameraNamesItsFiles) {
  Enable();
  FakeClient::Poll poll;
  // The user map is keyed by camera, so Bea, from the later bookmark, names both cam-1 files.
  poll.events = {{At("2024-03-05T13:00:00Z"), "cam-1", "Ann"}, {At("2024-03-05T13:00:05Z"), "cam-1", "Bea"}};
  client_->polls.push_back(poll);
  Manager m(client_.get(), 1h);
  RunOnce(m);
  EXPECT_EQ(ListDir(out_.path()),
            (std::vector<std::string>{"2024-03-05_14-00-00_Bea.jpg", "2024-03-05_14-00-05_Bea.jpg"}));
}

TEST_F(SnapshotsManagerTest, ServerFailuresDropTheSession) {
  Enable();
  struct Case {
    const char* name;
    FakeClient::Poll poll;
    const char* logged;
  };
  FakeClient::Poll eventsFail;
  eventsFail.eventsError = utils::Error("{HttpErrorCode:500 Message:boom}");
  FakeClient::Poll snapsFail;
  snapsFail.events = {{At("2024-03-05T13:00:00Z"), "cam-1", "Ann"}};
  snapsFail.snapshotsError = utils::Error("{HttpErrorCode:0 Message:request failed}");
  const Case cases[] = {
      {"events", eventsFail, "failed to get events: {HttpErrorCode:500 Message:boom}"},
      {"snapshots", snapsFail, "failed to get snapshots: {HttpErrorCode:0 Message:request failed}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = std::make_shared<FakeClient>();
    // One failing poll, then one empty poll. The third run finds the queue empty and also gets an
    // empty Poll.
    client_->polls = {c.poll, FakeClient::Poll{}};
    Manager m(client_.get(), 10ms, clock_);
    m.Start();
    // Three runs: the failing one, then two on the reopened session.
    EventRuns(3, 10ms);
    m.Stop();
    // The failed run's session is given up; the next run opens a new one
    // and keeps it while nothing fails.
    EXPECT_EQ(client_->eventCalls[0].first, "session-1");
    EXPECT_EQ(client_->eventCalls[1].first, "session-2");
    EXPECT_EQ(client_->eventCalls[2].first, "session-2");
    EXPECT_TRUE(logs_->Contains("Failed to save snapshot"));
    EXPECT_TRUE(logs_->Contains(c.logged));
  }
}

TEST_F(SnapshotsManagerTest, FailedSessionRequestIsRetriedNextRun) {
  Enable();
  // Every session request fails, so no run reaches GetEvents, and runs are counted by session
  // requests instead.
  client_->sessionError = utils::Error("{HttpErrorCode:401 Message:no}");
  Manager m(client_.get(), 10ms, clock_);
  m.Start();
  Runs(2, 10ms, [&](std::size_t n) { return client_->WaitForSessionCalls(n); });
  m.Stop();
  EXPECT_EQ(client_->EventCallCount(), 0u);
  EXPECT_TRUE(logs_->Contains("failed to get events session: {HttpErrorCode:401 Message:no}"));
}

TEST_F(SnapshotsManagerTest, FileFailuresKeepTheSessionAndTheOtherFiles) {
  Enable();
  FakeClient::Poll poll;
  poll.events = {{At("2024-03-05T13:00:00Z"), "cam-1", "Ann"},
                 {At("2024-03-05T13:00:01Z"), "cam-2", "Bob"},
                 {At("2024-03-05T13:00:02Z"), "cam-3", "Cid"}};
  // cam-1 fails to decode, cam-2 succeeds, and cam-3 fails to open because a non-empty directory
  // holds its name.
  poll.snapshots = {{"cam-1", At("2024-03-05T13:00:00Z"), "not base64!"},
                    {"cam-2", At("2024-03-05T13:00:01Z"), utils::Base64Encode("fine")},
                    {"cam-3", At("2024-03-05T13:00:02Z"), utils::Base64Encode("blocked")}};
  client_->polls = {poll, FakeClient::Poll{}};
  std::filesystem::create_directories(out_.path() / "2024-03-05_14-00-02_Cid.jpg" / "x");  // cannot be opened
  Manager m(client_.get(), 10ms, clock_);
  m.Start();
  EventRuns(2, 10ms);
  m.Stop();
  // File failures are not marked as client failures, so the second run reuses session-1.
  EXPECT_EQ(client_->sessionTypes.size(), 1u);
  EXPECT_EQ(client_->eventCalls[1].first, "session-1");
  EXPECT_EQ(ReadFile(out_.path() / "2024-03-05_14-00-01_Bob.jpg"), "fine");
  // A failed decode returns before anything is opened, so no file is created for cam-1.
  EXPECT_FALSE(std::filesystem::exists(out_.path() / "2024-03-05_14-00-00_Ann.jpg"));
  // Both failures in one log line.
  bool joined = false;
  for (const auto& l : logs_->Lines())
    if (l.find("failed to decode base64 image") != std::string::npos &&
        l.find("failed to create image file") != std::string::npos)
      joined = true;
  EXPECT_TRUE(joined);
}

TEST_F(SnapshotsManagerTest, ToggleFollowsTheSettings) {
  Enable();
  Manager m(client_.get(), 1h);
  // Toggle reads the settings on every call: enabled starts the task, disabled stops it, and
  // enabling again starts a new one.
  m.Toggle();
  EXPECT_TRUE(m.Running());
  m.Toggle();  // still enabled: keeps running
  EXPECT_TRUE(m.Running());
  ASSERT_FALSE(SetIsEnabled(false));
  m.Toggle();
  EXPECT_FALSE(m.Running());
  ASSERT_FALSE(SetIsEnabled(true));
  m.Toggle();
  EXPECT_TRUE(m.Running());
}

TEST_F(SnapshotsManagerTest, ConcurrentControlCallsStayConsistent) {
  Enable();
  // The 1 ms steady-clock interval keeps the task busy while four threads interleave Start, Stop
  // and Toggle through the manager's lock.
  Manager m(client_.get(), 1ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // (t + i) % 3 gives each thread a different rotation of the three calls. For example,
        // thread 1 begins with Stop.
        if ((t + i) % 3 == 0) m.Start();
        if ((t + i) % 3 == 1) m.Stop();
        if ((t + i) % 3 == 2) m.Toggle();
      }
    });
  for (auto& t : threads) t.join();
  m.Stop();
  EXPECT_FALSE(m.Running());
}

TEST(SnapshotsFiles, SanitizeUsername) {
  struct Case {
    std::string in, want;
  };
  // ../../etc/passwd keeps its dots but loses its slashes, so the name stays in the folder. A bare
  // .. also stays, since the file name always adds the time stamp and .jpg.
  const Case cases[] = {
      {"Ann", "Ann"},
      {"a<b>c:d/e\\f|g?h*i", "abcdefghi"},
      {"../../etc/passwd", "....etcpasswd"},
      {"..", ".."},
      {"say \"hi\"", "say \"hi\""},
      {std::string("nul\0in\tthe\nmiddle\x7f", 19), "nulinthemiddle"},
      {"c1\xc2\x85"
       "end \xc2\xa0nbsp",
       "c1end \xc2\xa0nbsp"},
      {"Jos\xc3\xa9", "Jos\xc3\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeUsername(c.in), c.want) << utils::Base64Encode(c.in);
}

TEST(SnapshotsFiles, FileNameUsesLocalTime) {
  testing::FixTimeZone();
  // 13:07:09.999Z gives 14-07-09, since fractions of a second are dropped, and a/b loses its
  // slash.
  EXPECT_EQ(SnapshotFileName(At("2024-03-05T13:07:09.999Z"), "a/b"), "2024-03-05_14-07-09_ab.jpg");
  // Midnight at +05:00 is 19:00Z the day before, which shows as 21:00 at July's local offset.
  EXPECT_EQ(SnapshotFileName(At("2024-07-01T00:00:00+05:00"), "x"), "2024-06-30_21-00-00_x.jpg");
  EXPECT_EQ(SnapshotFileName(At("2024-01-01T00:00:00Z"), ""), "2024-01-01_01-00-00_.jpg");
}

TEST(SnapshotsFiles, HostileNamesStayInsideTheFolder) {
  testing::FixTimeZone();
  TempDir data, out;
  ASSERT_FALSE(LoadConfig(data.Path()));
  ASSERT_FALSE(SetLocation(out.Path()));
  // Each user name tries to leave the folder, using parent steps, an absolute path, a NUL byte or
  // backslashes.
  std::map<std::string, std::string> users{
      {"c1", "../../escape"}, {"c2", "/abs/olute"}, {"c3", std::string("nul\0/..", 7)}, {"c4", "..\\..\\win"}};
  std::vector<RecordingSnapshot> snaps;
  for (const auto& [cam, _] : users) snaps.push_back({cam, At("2024-03-05T13:00:00Z"), utils::Base64Encode(cam)});
  EXPECT_FALSE(saveSnapshotsToDisk(snaps, users));
  EXPECT_EQ(ListDir(out.path()),
            (std::vector<std::string>{"2024-03-05_14-00-00_....escape.jpg", "2024-03-05_14-00-00_....win.jpg",
                                      "2024-03-05_14-00-00_absolute.jpg", "2024-03-05_14-00-00_nul...jpg"}));
  // The data folder still holds only the settings file, so nothing escaped into it.
  EXPECT_EQ(ListDir(data.path()), std::vector<std::string>{"snapshots.json"});
}

// The file names are predictable and the folder may be writable by others:
// a link, FIFO or hard link planted under a name is refused (the others
// are still written), while an existing regular file is overwritten.
TEST(SnapshotsFiles, PlantedNamesAreRefusedAndRegularFilesOverwritten) {
  testing::FixTimeZone();
  TempDir data, out, elsewhere;
  ASSERT_FALSE(LoadConfig(data.Path()));
  ASSERT_FALSE(SetLocation(out.Path()));
  const auto victim = elsewhere.path() / "victim";
  std::ofstream(victim) << "precious";
  const auto name = [&](const char* user) {
    return out.path() / ("2024-03-05_14-00-00_" + std::string(user) + ".jpg");
  };
  // A symbolic link to a file outside the folder; writing through it would change victim.
  std::filesystem::create_symlink(victim, name("link"));
  // A link whose target does not exist; following it would create a new file elsewhere.
  std::filesystem::create_symlink(elsewhere.path() / "new", name("dangling"));
  ASSERT_EQ(::mkfifo(name("fifo").c_str(), 0600), 0);
  // A hard link shares victim's inode, so only a check of the link count can catch it.
  std::filesystem::create_hard_link(victim, name("hard"));
  std::ofstream(name("old")) << "an older, longer image";

  std::map<std::string, std::string> users{
      {"c1", "link"}, {"c2", "dangling"}, {"c3", "fifo"}, {"c4", "hard"}, {"c5", "old"}};
  std::vector<RecordingSnapshot> snaps;
  for (const auto& [cam, _] : users) snaps.push_back({cam, At("2024-03-05T13:00:00Z"), utils::Base64Encode("new")});
  auto err = saveSnapshotsToDisk(snaps, users);
  ASSERT_TRUE(err);
  const std::string m = err.message();
  EXPECT_NE(m.find("failed to create image file: open " + name("link").string() + ": is a symbolic link"),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("open " + name("dangling").string() + ": is a symbolic link"), std::string::npos) << m;
  EXPECT_NE(m.find("open " + name("fifo").string() + ": is not a regular file"), std::string::npos) << m;
  EXPECT_NE(m.find("open " + name("hard").string() + ": has other hard links"), std::string::npos) << m;
  // victim keeps its content, and no file appears where the dangling link points.
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "new"));
  EXPECT_EQ(ReadFile(name("old")), "new");
}

TEST(SnapshotsFiles, NoFolderNeverWritesIntoTheWorkingFolder) {
  TempDir data;
  ASSERT_FALSE(LoadConfig(data.Path()));
  // Loading from a fresh data folder leaves no export folder set, so the write must fail before
  // anything is opened.
  auto err = writeImageToDisk(utils::Base64Encode("x"), "f.jpg");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to create image file: no export folder is set");
  // Joining an empty folder with the name would give the relative path f.jpg, which resolves
  // inside the working folder.
  EXPECT_FALSE(std::filesystem::exists("f.jpg"));
}

}  // namespace
}  // namespace olvaris::snapshots
