#pragma once
// The reset route of the snapshot settings, framework-neutral: the web
// server turns its requests into HttpRequest and writes the HttpReply back.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace olvaris::snapshots {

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

// The handler of "/snapshots-clear-config": calls stop (the manager's Stop),
// then disables the export and clears its folder. Answers 200 with no body
// whatever the method and body; a failed settings write is logged.
HttpHandler ClearConfigHandler(std::function<void()> stop);

}  // namespace olvaris::snapshots
