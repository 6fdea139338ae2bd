// OPTIONS, GET and POST on "/api/graphql".
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "internal/graphql/transport/transport_detail.h"
#include "internal/http/path.h"
#include "internal/utils/strings.h"

#include <map>

namespace olvaris::graphql::detail {

namespace bhttp = boost::beast::http;

namespace {

constexpr const char* kNotSupported = "transport not supported";
constexpr const char* kGetOnlyQueries = "GET requests only allow query operations";
constexpr const char* kNeedsWebSocket = "subscriptions are served over a WebSocket connection only";

// Every answer with a GraphQL body goes through here, so each carries Content-Type
// application/json beside whatever MakeResponse sets from the request.
http::Response JsonAnswer(const http::Request& req, bhttp::status status, std::string body) {
  http::Response res = http::MakeResponse(req, status);
  res.set(bhttp::field::content_type, "application/json");
  res.body() = std::move(body);
  return res;
}

// The message becomes the only entry of the errors list, with no data, as ErrorsJson renders it.
http::Response ErrorAnswer(const http::Request& req, bhttp::status status, std::string message) {
  return JsonAnswer(req, status, ErrorsJson({gqlengine::GqlError(std::move(message))}));
}

// Gives the value of one hex digit in either letter case, or -1, which makes FormDecode reject the
// escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query-string part: "+" is a blank, "%XX" a byte.
std::optional<std::string> FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // A '%' needs two more characters, so with i at the '%', i+2 must still be inside s and a
      // trailing "%4" fails. Example: "%41" gives 4*16+1 = 65, and i then skips both digits.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The first value of each parameter of the target's query string.
utils::Result<std::map<std::string, std::string>> QueryParams(std::string_view target) {
  std::string_view q = http::detail::QueryOf(target);
  // Drops QueryOf's first character before the parameters are split on '&'.
  if (!q.empty()) q.remove_prefix(1);
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // Empty pieces, as from "a=1&&b=2" or a trailing '&', are skipped. A piece without '=' gets an
    // empty value.
    if (part.empty()) continue;
    const auto eq = part.find('=');
    auto key = FormDecode(part.substr(0, eq));
    auto value = FormDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key || !value) return utils::Error("the query string holds a broken escape");
    // emplace does not replace an existing key, so when a parameter repeats, its first value wins.
    out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

// The request object of a GET: its members from the query string, the
// JSON ones parsed.
utils::Result<Json> GetBody(const http::Request& req) {
  auto params = QueryParams(http::Std(req.target()));
  if (!params) return params.error();
  Json body = Json::object();
  for (const auto& [key, value] : *params) {
    // Only the four request members are taken and other parameters are ignored. query and
    // operationName stay strings, while the other two are JSON text.
    if (key == "query" || key == "operationName") {
      body[key] = value;
    } else if (key == "variables" || key == "extensions") {
      // An empty value, as in "variables=", counts as the member being absent.
      if (value.empty()) continue;
      auto parsed = utils::json::Parse(value);
      if (!parsed) return utils::Error("\"" + key + "\" could not be decoded: " + parsed.error().message());
      body[key] = std::move(*parsed);
    }
  }
  return body;
}

bool IsJsonContent(std::string_view contentType) {
  // Only the media type before any ';' counts, trimmed and lowercased: "Application/JSON;
  // charset=utf-8" gives "application/json".
  const std::string mediaType = utils::ToLower(utils::TrimSpaceView(contentType.substr(0, contentType.find(';'))));
  return mediaType == "application/json";
}

http::Response Execute(Endpoint& ep, const http::Request& req, const http::RequestContext& rc, const Json& body,
                       bool queriesOnly) {
  auto decoded = DecodeRequest(body);
  // A malformed request object is answered 400, while errors the engine finds below are answered
  // 200.
  if (!decoded) return ErrorAnswer(req, bhttp::status::bad_request, decoded.error().message());
  const gqlengine::Context ctx = RequestContextFor(rc.userToken);
  auto& engine = ep.schema->Engine();
  auto prepared = engine.Prepare(*decoded);
  // Parse, validation and coercion errors come back as 200 with errors and no data, and the hook
  // does not run for them.
  if (!prepared.operation) return JsonAnswer(req, bhttp::status::ok, ErrorsJson(prepared.errors));
  const auto kind = prepared.operation->Kind();
  // GET runs queries only. The check comes before the hook, so a refused mutation is never
  // reported to it, and the 405 names POST as the method to use.
  if (queriesOnly && kind != gqlengine::ast::OperationType::Query) {
    auto res = ErrorAnswer(req, bhttp::status::method_not_allowed, kGetOnlyQueries);
    res.set(bhttp::field::allow, "POST");
    return res;
  }
  if (kind == gqlengine::ast::OperationType::Subscription)
    return ErrorAnswer(req, bhttp::status::bad_request, kNeedsWebSocket);
  // The hook is waited for before the producer is built, so it runs before every field.
  BeforeExecute(ep, *prepared.operation, ctx);
  auto producer = ep.schema->Exec(WithOperationContext(ctx, prepared.operation));
  // The producer is called once, since a query or mutation yields one response. If it yields
  // nullopt, the body is an errors response with an empty list.
  auto response = producer(ctx);
  return JsonAnswer(req, bhttp::status::ok, response ? response->ToJson() : ErrorsJson({}));
}

}  // namespace

http::Response ServeHttp(Endpoint& ep, const http::Request& req, const http::RequestContext& rc) {
  switch (req.method()) {
    case bhttp::verb::options: {
      http::Response res = http::MakeResponse(req, bhttp::status::ok);
      res.set(bhttp::field::allow, "OPTIONS, GET, POST");
      return res;
    }
    // HEAD is answered 405 without a body instead of running a query.
    case bhttp::verb::head:
      return http::MakeResponse(req, bhttp::status::method_not_allowed);
    case bhttp::verb::get: {
      auto body = GetBody(req);
      if (!body) return ErrorAnswer(req, bhttp::status::bad_request, body.error().message());
      return Execute(ep, req, rc, *body, true);
    }
    case bhttp::verb::post: {
      // A POST whose content type is not JSON falls out of the switch to the 400 "transport not
      // supported" answer, as does any other method.
      if (!IsJsonContent(http::Std(req[bhttp::field::content_type]))) break;
      auto body = utils::json::Parse(req.body());
      if (!body)
        return ErrorAnswer(req, bhttp::status::bad_request,
                           "json request body could not be decoded: " + body.error().message());
      return Execute(ep, req, rc, *body, false);
    }
    default:
      break;
  }
  return ErrorAnswer(req, bhttp::status::bad_request, kNotSupported);
}

}  // namespace olvaris::graphql::detail
