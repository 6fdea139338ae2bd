#pragma once
// One HTTP exchange without any server framework, for handlers that live in
// packages the web server builds on (the maintenance routes); the web server
// turns its requests into HttpRequest and writes the HttpReply back.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace olvaris::utils {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string contentType;  // empty: no Content-Type header
  std::string body;
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

}  // namespace olvaris::utils
