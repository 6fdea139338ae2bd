/*
 * Builds route handlers from plain functions, adapts a handler of utils to Beast's request and
 * response types, and forms the answers handlers send. HandlerFunc wraps a function in
 * FuncHandler, whose Serve just calls it. NeutralHandler goes through HandlerFunc too.
 * MakeResponse copies the request's HTTP version and keep-alive, and PlainError builds on it.
 */
#include "internal/http/handler.h"

namespace olvaris::http {

namespace bhttp = beast::http;

namespace {
class FuncHandler : public Handler {
 public:
  explicit FuncHandler(std::function<Response(const Request&, RequestContext&)> fn) : fn_(std::move(fn)) {}
  Response Serve(const Request& request, RequestContext& context) override { return fn_(request, context); }

 private:
  std::function<Response(const Request&, RequestContext&)> fn_;
};
}  // namespace

// The default refuses nothing, so a handler with no checks lets the server go on and read the
// body.
std::optional<Response> Handler::Admit(const Request&, RequestContext&) { return std::nullopt; }

HandlerPtr HandlerFunc(std::function<Response(const Request&, RequestContext&)> fn) {
  return std::make_shared<FuncHandler>(std::move(fn));
}

HandlerPtr NeutralHandler(utils::HttpHandler handler) {
  // Copies the method, target, each header field and the body into the neutral request. The
  // reply's numeric status is cast straight to Beast's status, and a content type is set only when
  // the reply names one.
  return HandlerFunc([h = std::move(handler)](const Request& req, RequestContext&) {
    utils::HttpRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    for (const auto& f : req) in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    in.body = req.body();
    utils::HttpReply out = h(in);
    Response res = MakeResponse(req, static_cast<bhttp::status>(out.status));
    if (!out.contentType.empty()) res.set(bhttp::field::content_type, out.contentType);
    res.body() = std::move(out.body);
    return res;
  });
}

Response MakeResponse(const Request& request, bhttp::status status) {
  Response res(status, request.version());
  res.keep_alive(request.keep_alive());
  return res;
}

Response PlainError(const Request& request, bhttp::status status) {
  Response res = MakeResponse(request, status);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  // For 404 the body is "Not Found\n".
  res.body() = std::string(bhttp::obsolete_reason(status)) + "\n";
  return res;
}

}  // namespace olvaris::http
