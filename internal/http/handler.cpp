#include "internal/http/handler.h"

namespace olvaris::http {

namespace bhttp = beast::http;

namespace {
class funcHandler : public Handler {
 public:
  explicit funcHandler(std::function<Response(const Request&, RequestContext&)> fn) : fn_(std::move(fn)) {}
  Response Serve(const Request& request, RequestContext& context) override { return fn_(request, context); }

 private:
  std::function<Response(const Request&, RequestContext&)> fn_;
};
}  // namespace

std::optional<Response> Handler::Admit(const Request&, RequestContext&) { return std::nullopt; }

HandlerPtr HandlerFunc(std::function<Response(const Request&, RequestContext&)> fn) {
  return std::make_shared<funcHandler>(std::move(fn));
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
  res.body() = std::string(bhttp::obsolete_reason(status)) + "\n";
  return res;
}

}  // namespace olvaris::http
