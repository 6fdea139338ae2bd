// The component's route table over real TLS: the static file server over a
// small tree, the client-side routes, the query page and the body limits.
#include "cmd/stavelincomponent/routes.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/http/testing/support.h"

namespace olvaris::stavelincomponent {
namespace {

using http::ClientTable;
using http::EmbeddedFile;
using http::Tree;
using http::testing::Client;
using http::testing::RunningServer;
namespace bhttp = boost::beast::http;

// Six files: an index page at the root, two assets, a locales folder with no index.html (so it is
// listed as a folder) and a font, enough to check content types, redirects and listings.
const EmbeddedFile kFiles[] = {
    {"index.html", "<!doctype html><title>app</title>", "aa11"},
    {"assets/index-3F2a_b9c.js", "console.log(1)", "bb22"},
    {"assets/fetch.js", "polyfill()", "cc33"},
    {"locales/en/common.json", "{\"hello\":\"Hello\"}", "dd44"},
    {"locales/es/common.json", "{\"hello\":\"Hola\"}", "ee55"},
    {"font.woff2", "woff2", "ff66"},
};

// Accepts every token, so only the routes are under test.
class AllowAll : public http::Administrators {
 public:
  // Every token counts as an administrator's, with no error.
  utils::Result<bool> IsAdmin(const std::string&) override { return true; }
  void Refused(const std::string&, http::Refusal) override {}
};

// Echoes the token and the size of the body that reached it.
http::HandlerPtr Echo() {
  // The body reports the token that the authentication step put into the context and the number of
  // bytes that got past the body limit.
  return http::HandlerFunc([](const http::Request& req, http::RequestContext& ctx) {
    http::Response res = http::MakeResponse(req, bhttp::status::ok);
    res.body() = "token=" + ctx.userToken + " bytes=" + std::to_string(req.body().size());
    return res;
  });
}

// Builds the route table over a private client table, so no rate-limit state is shared with other
// tests or with the default table; restarts counts restartCad calls, so a refused request can be
// shown never to reach its handler.
struct Fixture {
  Tree tree{kFiles};
  ClientTable clients;
  int restarts = 0;
  http::Router Build() {
    Maintenance m{[] {}, [] { return cad::ConfigCad{}; },
                  [this](const cad::ConfigCad&) -> utils::Result<bool> {
                    ++restarts;
                    return true;
                  }};
    return Routes(tree, std::make_shared<AllowAll>(), Echo(), m, clients);
  }
};

TEST(ComponentRoutesTest, RoutesAndStaticFiles) {
  Fixture f;
  RunningServer server(f.Build());
  Client c(server.Port());
  struct Case {
    bhttp::verb verb;
    std::string target;
    unsigned status;
    std::string body;         // exact, when not empty
    std::string contentType;  // exact, when not empty
    std::string location;     // exact, when not empty
  };
  const std::string index = "<!doctype html><title>app</title>";
  // Worked cases: "/index.html?x=1" redirects to "/?x=1" and keeps the query; "/locales" gets a
  // slash added; "/locales/./en/../en/common.json" redirects to its clean form
  // "/locales/en/common.json"; "/%6Cocales/en/common.json" is decoded and served without a
  // redirect; a trailing slash after a client-side route, a file or "/api/graphql" gives 404.
  const Case cases[] = {
      {bhttp::verb::get, "/", 200, index, "text/html; charset=utf-8", ""},
      {bhttp::verb::get, "/index.html", 301, "", "", "/"},
      {bhttp::verb::get, "/index.html?x=1", 301, "", "", "/?x=1"},
      {bhttp::verb::get, "/cad-settings", 200, index, "text/html", ""},
      {bhttp::verb::post, "/snapshots", 200, index, "text/html", ""},
      {bhttp::verb::delete_, "/cad-recordings", 200, index, "text/html", ""},
      {bhttp::verb::get, "/connection-file", 200, index, "text/html", ""},
      {bhttp::verb::get, "/cad-settings/", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {bhttp::verb::get, "/cad-settings/x", 404, "404 page not found\n", "", ""},
      {bhttp::verb::get, "/nothing.js", 404, "", "", ""},
      {bhttp::verb::get, "/assets/index-3F2a_b9c.js", 200, "console.log(1)", "text/javascript; charset=utf-8", ""},
      {bhttp::verb::get, "/assets/index-3F2a_b9c.js/", 404, "", "", ""},
      {bhttp::verb::get, "/locales/en/common.json", 200, "{\"hello\":\"Hello\"}", "application/json", ""},
      {bhttp::verb::get, "/font.woff2", 200, "woff2", "font/woff2", ""},
      {bhttp::verb::get, "/locales", 301, "", "", "/locales/"},
      {bhttp::verb::get, "/locales/", 200, "", "text/html; charset=utf-8", ""},
      {bhttp::verb::get, "/locales/./en/../en/common.json", 301, "", "", "/locales/en/common.json"},
      {bhttp::verb::get, "/%6Cocales/en/common.json", 200, "{\"hello\":\"Hello\"}", "", ""},
      {bhttp::verb::get, "/api/graphql/", 404, "", "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    // No token is sent ({}), and the open routes need none.
    auto res = c.Get(tc.target, {}, tc.verb);
    EXPECT_EQ(res.result_int(), tc.status);
    if (!tc.body.empty()) {
      EXPECT_EQ(res.body(), tc.body);
    }
    if (!tc.contentType.empty()) {
      EXPECT_EQ(res[bhttp::field::content_type], tc.contentType);
    }
    if (!tc.location.empty()) {
      EXPECT_EQ(res[bhttp::field::location], tc.location);
    }
  }
  // The listing of a folder without index.html names its entries.
  auto listing = c.Get("/locales/");
  EXPECT_NE(listing.body().find("<a href=\"en/\">en/</a>"), std::string::npos) << listing.body();
  EXPECT_NE(listing.body().find("<a href=\"es/\">es/</a>"), std::string::npos);
  // HEAD: the headers of GET, no body.
  auto head = c.Get("/assets/index-3F2a_b9c.js", {}, bhttp::verb::head);
  EXPECT_EQ(head.result_int(), 200u);
  // "14" is the length of "console.log(1)".
  EXPECT_EQ(head[bhttp::field::content_length], "14");
  EXPECT_TRUE(head.body().empty());
}

TEST(ComponentRoutesTest, PlaygroundPageIsOpenAndLoadsNothingFromElsewhere) {
  Fixture f;
  RunningServer server(f.Build());
  Client c(server.Port());
  // Forty requests in a row all get 200, because the playground is an open route and sits outside
  // the rate limiter.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(c.Get("/api/playground").result_int(), 200u);
  auto res = c.Get("/api/playground");
  EXPECT_EQ(res[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(res.body().find("/api/graphql"), std::string::npos);
  // The page has no script and no "http" anywhere, so it loads nothing from another host.
  EXPECT_EQ(res.body().find("<script"), std::string::npos);
  EXPECT_EQ(res.body().find("http"), std::string::npos);

  // A web build that brings the editor has it served instead.
  const EmbeddedFile withEditor[] = {{"index.html", "app", "1"}, {"playground/index.html", "<editor>", "2"}};
  Tree tree(withEditor);
  ClientTable clients;
  // No GraphQL handler and empty maintenance operations; only the playground route is requested
  // here.
  http::Router r = Routes(tree, std::make_shared<AllowAll>(), nullptr, {}, clients);
  RunningServer other(std::move(r));
  EXPECT_EQ(Client(other.Port()).Get("/api/playground").body(), "<editor>");
}

TEST(ComponentRoutesTest, GraphqlRouteHasTheLargeBodyLimitAndFourOhFourWithoutEndpoint) {
  Fixture f;
  RunningServer server(f.Build());
  Client c(server.Port());
  // 3u << 20 is 3145728 bytes, three times kBodyLimit, yet it reaches Echo, so the GraphQL limit
  // must be at least that large.
  auto big = c.Get("/api/graphql", "tok", bhttp::verb::post, std::string(3u << 20, 'x'));
  EXPECT_EQ(big.result_int(), 200u);
  EXPECT_EQ(big.body(), "token=tok bytes=3145728");
  // The other routes take small bodies only.
  auto tooBig = c.Get("/cad-set-config", "tok", bhttp::verb::post, std::string(kBodyLimit + 1, 'x'));
  EXPECT_EQ(tooBig.result_int(), 413u);
  EXPECT_EQ(f.restarts, 0);

  ClientTable clients;
  // A fresh client table and no GraphQL handler: the token passes the check, and then the 404
  // handler answers.
  RunningServer noEndpoint(Routes(f.tree, std::make_shared<AllowAll>(), nullptr, {}, clients));
  EXPECT_EQ(Client(noEndpoint.Port()).Get("/api/graphql", "tok", bhttp::verb::post, "{}").result_int(), 404u);
}

}  // namespace
}  // namespace olvaris::stavelincomponent
