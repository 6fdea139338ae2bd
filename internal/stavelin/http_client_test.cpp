/*
 * Exercises the HTTPS client end to end against a simulated Stavelin server. It checks that the
 * pinned key alone decides trust, how each kind of reply turns into an error text and status, what
 * a request carries on the wire, and how pooled connections are reused, redialled and capped. Most
 * assertions read the calls that the Peer or SimProcess recorded: method, body, headers, auth
 * result and a connection id. ConnectedTo looks below the client, at the kernel's socket tables,
 * to learn when the server has closed an idle connection.
 */
#include "internal/stavelin/http_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "internal/stavelin/records.h"
#include "internal/stavelin/testing/peer.h"

namespace olvaris::stavelin {
namespace {

using testing::Json;
using testing::Peer;

// Whether a connection to `port` on this machine is established (Linux: the
// state 01 in /proc/net/tcp and tcp6, where ports are in hexadecimal).
bool ConnectedTo(int port) {
  // The remote address column ends in a colon and the port as four upper-case hex digits, so port
  // 29204 is searched as ":7214". Eight bytes hold those five characters and the terminator for
  // any port up to 0xFFFF.
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  // A localhost connection may be listed in either table, so both are scanned. A table that cannot
  // be opened yields no lines and is passed over.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // Only the first four whitespace-separated columns are read. Matching the remote side finds
      // the client's end of a connection to the port, not the listening socket, whose remote port
      // is zero.
      fields >> slot >> local >> remote >> state;
      if (remote.ends_with(want) && state == "01") return true;
    }
  }
  return false;
}

TEST(StavelinHttpClientTest, RequiresACertificate) {
  // A null certificate is refused up front, through the timeout-only overload.
  auto c = NewHttpClient(nullptr, std::chrono::seconds(60));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "HttpClient requires a server certificate");
}

TEST(StavelinHttpClientTest, UrlAndErrorText) {
  EXPECT_EQ(CreateStavelinUrl("https://localhost:29204", "CameraFacade", "GetCameras"),
            "https://localhost:29204/Stavelin/Api/CameraFacade/GetCameras");
  // Text puts status and message between braces without quoting, so a colon inside the message, as
  // in "a: b", is kept as it is.
  EXPECT_EQ((ErrorWithStatus{0, "request failed x"}).Text(), "{HttpErrorCode:0 Message:request failed x}");
  EXPECT_EQ((ErrorWithStatus{400, "a: b"}).Text(), "{HttpErrorCode:400 Message:a: b}");
}

// The server is trusted by its key alone: names and dates do not matter.
TEST(StavelinHttpClientTest, PinnedKeyDecidesTrust) {
  // One server key serves both cases; only the certificate wrapped around it changes.
  auto serverKey = testutil::NewKey();
  testutil::CertOptions expired;
  expired.commonName = "renewed.example";
  expired.dnsNames = {"renewed.example"};
  expired.ipAddresses = {};
  // Valid from two hours ago until one hour ago, so it has already expired, and it names a host
  // other than localhost. With the pinned key it must still be accepted.
  expired.notBeforeSeconds = -7200;
  expired.notAfterSeconds = -3600;

  struct Case {
    const char* name;
    testutil::CertOptions served;
    bool sameKey;
    bool accepted;
  };
  // The first case serves a default localhost certificate but pins a different key and must be
  // refused. The second serves an expired, misnamed certificate with the pinned key and must be
  // accepted.
  const Case cases[] = {
      {"same name, other key", {}, false, false},
      {"expired, other name, pinned key", expired, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::SimOptions opts;
    opts.key = serverKey;
    opts.cert = testutil::NewCert(serverKey, c.served);
    testutil::SimProcess sim;
    ASSERT_FALSE(sim.Start(Json{{"systemName", "VMS"}}, opts));

    // The pinned certificate is a valid one for localhost, with or without the served key.
    auto pinnedKey = c.sameKey ? serverKey : testutil::NewKey();
    // NewCert with default options gives a localhost certificate. Only its key is compared, so in
    // the accepted case its name and dates differ from what the server presents.
    auto pinned = testutil::NewCert(pinnedKey);
    auto client = NewHttpClient(pinned.get(), std::chrono::seconds(10));
    ASSERT_TRUE(client.ok());
    StavelinImpl impl(sim.BaseUrl(), sim.ApiKey(), *client, nullptr, "localhost:1");
    auto r = impl.GetSystem();
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->Name, "VMS");
      EXPECT_EQ(sim.Calls().size(), 1u);
    } else {
      ASSERT_FALSE(r.ok());
      // A handshake refusal comes before any status, so HttpErrorCode is 0 and the text starts
      // with the request-failed prefix.
      EXPECT_EQ(r.error().message().rfind("{HttpErrorCode:0 Message:request failed ", 0), 0u) << r.error().message();
      EXPECT_NE(r.error().message().find("the server certificate does not match the expected certificate"),
                std::string::npos)
          << r.error().message();
      // The API key must not leak into the error text.
      EXPECT_EQ(r.error().message().find(sim.ApiKey()), std::string::npos);
      // Refused in the handshake: not one request reached the server.
      EXPECT_TRUE(sim.Journal().empty());
    }
  }
}

// Replies and the errors they turn into, through one object-typed call.
TEST(StavelinHttpClientTest, ErrorTextTable) {
  Peer p;
  p.Start(Json{{"systemName", "VMS"}}, std::chrono::milliseconds(700));
  // Start reports setup problems through gtest assertions, so a fatal failure inside it is checked
  // here.
  if (::testing::Test::HasFatalFailure()) return;

  struct Case {
    const char* name;
    Json fault;  // on SystemFacade/GetSystem; null: none
    bool ok;
    int status;
    std::string text;  // whole error text
  };
  // Only a 400 JSON body with string Type and Message, in either capitalisation, becomes "Type
  // from QUEMBRA Stavelin: Message". A 400 object without them gives empty parts. Any other 400
  // body or non-200 status gives the generic text with the status. A 200 body that will not decode
  // gives status 0 and names the resultType. An empty or "null" 200 body both count as success.
  const Case cases[] = {
      {"400 typed", Json{{"status", 400}, {"body", Json{{"Type", "ValidationError"}, {"Message", "bad range"}}}}, false,
       400, "{HttpErrorCode:400 Message:ValidationError from QUEMBRA Stavelin: bad range}"},
      {"400 typed, lower-case keys",
       Json{{"status", 400}, {"body", Json{{"type", "ValidationError"}, {"message", "bad range"}}}}, false, 400,
       "{HttpErrorCode:400 Message:ValidationError from QUEMBRA Stavelin: bad range}"},
      {"400 JSON without the keys", Json{{"status", 400}, {"body", Json::object()}}, false, 400,
       "{HttpErrorCode:400 Message: from QUEMBRA Stavelin: }"},
      {"400 plain text", Json{{"status", 400}, {"body", "bad request"}}, false, 400,
       "{HttpErrorCode:400 Message:QUEMBRA Stavelin request failed with status code 400}"},
      {"400 typed with a wrong type", Json{{"status", 400}, {"body", Json{{"Type", 5}}}}, false, 400,
       "{HttpErrorCode:400 Message:QUEMBRA Stavelin request failed with status code 400}"},
      {"500 typed", Json{{"status", 500}, {"body", Json{{"Type", "Internal"}, {"Message", "boom"}}}}, false, 500,
       "{HttpErrorCode:500 Message:QUEMBRA Stavelin request failed with status code 500}"},
      {"204 no body", Json{{"status", 204}}, false, 204,
       "{HttpErrorCode:204 Message:QUEMBRA Stavelin request failed with status code 204}"},
      {"201", Json{{"status", 201}, {"body", "{}"}}, false, 201,
       "{HttpErrorCode:201 Message:QUEMBRA Stavelin request failed with status code 201}"},
      {"200 array for an object", Json{{"status", 200}, {"body", "[]"}}, false, 0,
       "{HttpErrorCode:0 Message:Failed to parse json response from string to type *stavelin.GetSystemResponse}"},
      {"200 bad JSON", Json{{"status", 200}, {"body", "{\"Name\": "}}, false, 0,
       "{HttpErrorCode:0 Message:Failed to parse json response from string to type *stavelin.GetSystemResponse}"},
      {"200 wrong member type", Json{{"status", 200}, {"body", "{\"Name\": 7}"}}, false, 0,
       "{HttpErrorCode:0 Message:Failed to parse json response from string to type *stavelin.GetSystemResponse}"},
      {"200 empty body", Json{{"status", 200}, {"body", ""}}, true, 200, ""},
      {"200 null body", Json{{"status", 200}, {"body", "null"}}, true, 200, ""},
      {"no reply in time", Json{{"delayMs", 1500}}, false, 0, ""},
      {"connection dropped", Json{{"dropConnection", true}}, false, 0, ""},
  };
  // One Peer serves every case; Reload swaps in the case's fault so each call starts from the same
  // scenario apart from that fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json scenario{{"systemName", "VMS"}};
    scenario["faults"] = Json{{"SystemFacade/GetSystem", c.fault}};
    ASSERT_FALSE(p.sim.Reload(scenario));

    GetSystemResponse reply;
    // A sentinel name shows whether the decoder wrote into the record.
    reply.Name = "untouched";
    RequestParams params{{}, p.sim.ApiKey()};
    auto r = p.http->JsonGet(
        CreateStavelinUrl(p.sim.BaseUrl(), "SystemFacade", "GetSystem"), nullptr, &params,
        [&](const Json& j) { FromJson(j, reply); }, "*stavelin.GetSystemResponse");
    EXPECT_EQ(r.ok(), c.ok);
    // A success is read as status 200, so one status column covers both outcomes; a failure
    // reports the code its error carries.
    EXPECT_EQ(r.ok() ? 200 : HttpStatusOf(r), c.status);
    if (c.ok) {
      EXPECT_EQ(reply.Name, "untouched");
      continue;
    }
    // An empty expected text marks the transport failures, whose tails vary. Only their shared
    // prefix, with the method and the quoted URL, is checked.
    if (!c.text.empty()) {
      EXPECT_EQ(r.message(), c.text);
    } else {
      EXPECT_EQ(HttpStatusOf(r), 0);
      EXPECT_EQ(r.message().rfind("{HttpErrorCode:0 Message:request failed Get \"" + p.sim.BaseUrl() +
                                      "/Stavelin/Api/SystemFacade/GetSystem\": ",
                                  0),
                0u)
          << r.message();
    }
  }
}

TEST(StavelinHttpClientTest, RequestShape) {
  Peer p;
  p.Start(Json{{"systemName", "VMS"}});
  if (::testing::Test::HasFatalFailure()) return;

  // A GET: body "null", empty correlation header, Basic with an empty user.
  ASSERT_TRUE(p.impl->GetSystem().ok());
  // A caller's headers and correlation id.
  RequestParams params{{{"x-extra-thing", "one"}, {"X-Extra-Thing", "two"}}, p.sim.ApiKey()};
  HeaderMap headers{{"xQuembraCorrelationId", "corr-7"}};
  // Keys go in as b then a, and the expected wire body keeps that order, so serialisation here
  // preserves insertion order.
  Json body{{"b", 1}, {"a", 2}};
  auto r = p.http->Post(CreateStavelinUrl(p.sim.BaseUrl(), "SystemFacade", "GetSystem"), &body, &headers, &params);
  EXPECT_EQ(HttpStatusOf(r.error()), 405);  // GetSystem is a GET; the shape is what counts here
  // Wrong key: refused by the server.
  RequestParams wrong{{}, "not-the-key"};
  auto w = p.http->Get(CreateStavelinUrl(p.sim.BaseUrl(), "SystemFacade", "GetSystem"), nullptr, &wrong);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "{HttpErrorCode:401 Message:QUEMBRA Stavelin request failed with status code 401}");
  EXPECT_EQ(HttpStatusOf(w.error()), 401);
  // Bad header value: refused before sending.
  HeaderMap bad{{"xQuembraCorrelationId", "a\r\nInjected: 1"}};
  auto b = p.http->Get(CreateStavelinUrl(p.sim.BaseUrl(), "SystemFacade", "GetSystem"), &bad, &params);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message().rfind("{HttpErrorCode:0 Message:failed to create request ", 0), 0u);
  EXPECT_EQ(HttpStatusOf(b.error()), 0);

  auto calls = p.sim.Calls("SystemFacade/GetSystem");
  // Three calls reached the server: the GET, the POST and the wrong-key GET. The bad-header call
  // is absent.
  ASSERT_EQ(calls.size(), 3u);
  const Json& get = calls[0];
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["body"], "null");
  EXPECT_EQ(get["auth"], "ok");
  EXPECT_EQ(get["authUser"], "");
  // The correlation header is sent even with no id given, as an empty value.
  ASSERT_TRUE(get["headers"].contains("x-quembra-correlation-id"));
  EXPECT_EQ(get["headers"]["x-quembra-correlation-id"], "");
  // A GET carries no content-type, accept or expect header.
  EXPECT_FALSE(get["headers"].contains("content-type"));
  EXPECT_FALSE(get["headers"].contains("accept"));
  EXPECT_FALSE(get["headers"].contains("expect"));

  const Json& post = calls[1];
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["body"], "{\"b\":1,\"a\":2}");
  EXPECT_EQ(post["headers"]["x-quembra-correlation-id"], "corr-7");
  EXPECT_EQ(post["headers"]["x-extra-thing"], "one, two");
  // The wrong key still reaches the server and is told apart there, which is where the 401 above
  // comes from.
  EXPECT_EQ(calls[2]["auth"], "wrong-key");
}

TEST(StavelinHttpClientTest, ReusesConnectionsAndRedialsStaleOnes) {
  Peer p;
  // The server closes a connection left idle for 300 ms. The four back-to-back calls below share
  // one connection before that happens.
  p.Start(Json{{"systemName", "VMS"}, {"idleTimeoutMs", 300}});
  if (::testing::Test::HasFatalFailure()) return;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.impl->GetSystem().ok());
  // The server closes the idle connection; the next call dials anew.
  ASSERT_TRUE(testutil::WaitUntil([&] { return !ConnectedTo(p.sim.Port()); }));
  auto r = p.impl->GetSystem();
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto calls = p.sim.Calls();
  ASSERT_EQ(calls.size(), 5u);
  // Calls 1 to 3 share call 0's connection id; the fifth call, index 4, has a new one.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(calls[i]["connection"], calls[0]["connection"]);
  EXPECT_NE(calls[4]["connection"], calls[0]["connection"]);
}

TEST(StavelinHttpClientTest, ConcurrentCallsStayWithinThePool) {
  testutil::SimProcess sim;
  // Each GetSystem waits 20 ms on the server, so the eight threads overlap and contend for the
  // three pooled connections.
  ASSERT_FALSE(sim.Start(Json{{"systemName", "VMS"}, {"faults", {{"SystemFacade/GetSystem", {{"delayMs", 20}}}}}}));
  HttpClientOptions o;
  o.timeout = std::chrono::seconds(20);
  o.maxConnections = 3;
  auto client = NewHttpClient(sim.Certificate().get(), o);
  ASSERT_TRUE(client.ok());
  StavelinImpl impl(sim.BaseUrl(), sim.ApiKey(), *client, nullptr, "localhost:1");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (impl.GetSystem().ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  // All 40 calls, 8 threads times 5, must succeed. Threads beyond the limit wait for a released
  // connection within the 20 s timeout instead of failing.
  EXPECT_EQ(ok.load(), 40);
  std::set<std::int64_t> connections;
  for (auto& c : sim.Calls()) connections.insert(c["connection"].get<std::int64_t>());
  // At most three distinct connection ids over the whole run shows the pool never opened more than
  // maxConnections.
  EXPECT_LE(connections.size(), 3u);
}

}  // namespace
}  // namespace olvaris::stavelin
