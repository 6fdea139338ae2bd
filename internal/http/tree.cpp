#include "internal/http/tree.h"

#include <algorithm>
#include <array>
#include <regex>
#include <set>

#include "internal/http/path.h"
#include "internal/utils/strings.h"

namespace olvaris::http {

namespace bhttp = beast::http;

Tree::Tree(std::span<const EmbeddedFile> files) {
  folders_[""];  // the root is a folder even when empty
  for (const auto& f : files) {
    if (f.path.empty()) continue;
    files_.emplace(std::string(f.path), &f);
    // Record each file in its folder and each folder in its parent.
    std::string_view rest = f.path;
    std::string folder;
    for (;;) {
      const auto slash = rest.find('/');
      auto& entries = folders_[folder];
      const std::string name =
          slash == std::string_view::npos ? std::string(rest) : std::string(rest.substr(0, slash)) + "/";
      if (std::find(entries.begin(), entries.end(), name) == entries.end()) entries.push_back(name);
      if (slash == std::string_view::npos) break;
      folder += (folder.empty() ? "" : "/") + std::string(rest.substr(0, slash));
      rest.remove_prefix(slash + 1);
    }
  }
  for (auto& [_, entries] : folders_) std::sort(entries.begin(), entries.end());
}

const Tree& Tree::Embedded() {
  static const Tree tree(detail::EmbeddedWebFiles());
  return tree;
}

const EmbeddedFile* Tree::File(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

bool Tree::IsFolder(std::string_view path) const { return folders_.find(path) != folders_.end(); }

std::vector<std::string> Tree::List(std::string_view folder) const {
  auto it = folders_.find(folder);
  return it == folders_.end() ? std::vector<std::string>{} : it->second;
}

std::string_view ContentTypeFor(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, t] : types)
    if (e == ext) return t;
  return "application/octet-stream";
}

namespace {

// Build tools name bundle files "name-<hash>.ext"; such a file never changes
// under its name, so the browser may keep it.
bool isHashedAsset(std::string_view path) {
  static const std::regex hashed(R"(^assets/(.*/)?[^/]*[-.][A-Za-z0-9_-]{8,}\.[A-Za-z0-9]+$)");
  return std::regex_match(path.begin(), path.end(), hashed);
}

bool etagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  std::size_t i = 0;
  while (i < ifNoneMatch.size()) {
    std::size_t j = ifNoneMatch.find(',', i);
    if (j == std::string_view::npos) j = ifNoneMatch.size();
    std::string_view tag = ifNoneMatch.substr(i, j - i);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);  // weak comparison
    if (tag == etag) return true;
    i = j + 1;
  }
  return false;
}

Response redirect(const Request& req, const std::string& location) {
  Response res = MakeResponse(req, bhttp::status::moved_permanently);
  res.set(bhttp::field::location, location + std::string(detail::QueryOf(Std(req.target()))));
  return res;
}

Response notFound(const Request& req) {
  Response res = MakeResponse(req, bhttp::status::not_found);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = "404 page not found\n";
  return res;
}

Response serveFile(const Request& req, const EmbeddedFile& f) {
  const std::string etag = "\"" + std::string(f.hash) + "\"";
  const std::string_view cache = isHashedAsset(f.path) ? "public, max-age=31536000, immutable" : "no-cache";
  auto inm = req.find(bhttp::field::if_none_match);
  if (inm != req.end() && etagMatches(Std(inm->value()), etag)) {
    Response res = MakeResponse(req, bhttp::status::not_modified);
    res.set(bhttp::field::etag, etag);
    res.set(bhttp::field::cache_control, Beast(cache));
    return res;
  }
  Response res = MakeResponse(req, bhttp::status::ok);
  res.set(bhttp::field::content_type, Beast(ContentTypeFor(f.path)));
  res.set(bhttp::field::etag, etag);
  res.set(bhttp::field::cache_control, Beast(cache));
  res.body().assign(f.data);
  return res;
}

Response listing(const Request& req, const std::vector<std::string>& entries) {
  Response res = MakeResponse(req, bhttp::status::ok);
  res.set(bhttp::field::content_type, "text/html; charset=utf-8");
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : entries) body += "<a href=\"" + utils::HtmlEscape(e) + "\">" + utils::HtmlEscape(e) + "</a>\n";
  body += "</pre>\n";
  res.body() = std::move(body);
  return res;
}

class fileServer : public Handler {
 public:
  explicit fileServer(const Tree& tree) : tree_(tree) {}

  Response Serve(const Request& req, RequestContext&) override {
    auto decoded = detail::DecodePath(Std(req.target()));
    if (!decoded) return notFound(req);
    const std::string& p = *decoded;
    if (p.ends_with("/index.html")) return redirect(req, p.substr(0, p.size() - std::string_view("index.html").size()));
    std::string_view rel = p;
    rel.remove_prefix(1);
    const bool closingSlash = rel.ends_with('/');
    if (closingSlash) rel.remove_suffix(1);
    if (const EmbeddedFile* f = rel.empty() ? nullptr : tree_.File(rel)) {
      if (closingSlash) return notFound(req);
      return serveFile(req, *f);
    }
    if (!tree_.IsFolder(rel)) return notFound(req);
    if (!closingSlash && !rel.empty()) return redirect(req, p + "/");
    const std::string index = rel.empty() ? "index.html" : std::string(rel) + "/index.html";
    if (const EmbeddedFile* f = tree_.File(index)) return serveFile(req, *f);
    return listing(req, tree_.List(rel));
  }

 private:
  const Tree& tree_;
};

class indexPage : public Handler {
 public:
  explicit indexPage(const Tree& tree) : index_(tree.File("index.html")) {}

  Response Serve(const Request& req, RequestContext&) override {
    // The tree always holds index.html in a complete build; without it the
    // request gets the file server's 404 rather than nothing.
    if (!index_) return notFound(req);
    Response res = MakeResponse(req, bhttp::status::ok);
    res.set(bhttp::field::content_type, "text/html");
    res.body().assign(index_->data);
    return res;
  }

 private:
  const EmbeddedFile* index_;
};

constexpr std::string_view kPlaygroundPlaceholder = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>GraphQL playground</title></head>
<body>
<p>The interactive query editor comes with the web application's build, which this program does not hold yet.
Queries go to <code>/api/graphql</code> with the <code>user-token</code> header.</p>
</body>
</html>
)";

class playgroundPage : public Handler {
 public:
  explicit playgroundPage(const Tree& tree) : page_(tree.File(kPlaygroundPath)) {}

  Response Serve(const Request& req, RequestContext&) override {
    Response res = MakeResponse(req, bhttp::status::ok);
    res.set(bhttp::field::content_type, "text/html; charset=utf-8");
    res.body() = page_ ? std::string(page_->data) : std::string(kPlaygroundPlaceholder);
    return res;
  }

 private:
  const EmbeddedFile* page_;
};

}  // namespace

HandlerPtr FileServer(const Tree& tree) { return std::make_shared<fileServer>(tree); }
HandlerPtr IndexPage(const Tree& tree) { return std::make_shared<indexPage>(tree); }
HandlerPtr PlaygroundPage(const Tree& tree) { return std::make_shared<playgroundPage>(tree); }

}  // namespace olvaris::http
