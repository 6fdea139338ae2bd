#pragma once
// The route table: exact paths, with "/" taking every path no other entry
// matches. No entry restricts the method.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "internal/http/handler.h"

namespace olvaris::http {

struct Route {
  HandlerPtr handler;
  // Runs on a worker thread (may wait on the Stavelin server).
  bool blocking = false;
  // Largest request body the route reads; a bigger one is answered 413.
  std::size_t bodyLimit = 0;
};

class Router {
 public:
  // Registers `path`; "/" is the fallback.
  void Handle(std::string path, Route route);
  // The route of a decoded, clean request path; null when none (no "/").
  const Route* Match(std::string_view path) const;
  // The largest body limit of all routes.
  std::size_t MaxBodyLimit() const;

 private:
  std::map<std::string, Route, std::less<>> exact_;
  Route fallback_;
  bool hasFallback_ = false;
};

}  // namespace olvaris::http
