#pragma once
// The web application's files, laid into the program at build time, and the
// handlers that serve them. A request path is only ever looked up in this
// in-memory tree; nothing is read from disk.
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/handler.h"

namespace olvaris::http {

struct EmbeddedFile {
  std::string_view path;  // "assets/index-3f2a1b9c.js", no leading slash
  std::string_view data;
  std::string_view hash;  // content hash, hex
  // The same bytes compressed at build time; empty where that saves nothing.
  std::string_view gzip;
  std::string_view brotli;
};

namespace detail {
// The tree generated from website/dist (or the placeholder page).
std::span<const EmbeddedFile> EmbeddedWebFiles();
}  // namespace detail

class Tree {
 public:
  // The files are not copied: they must outlive the tree.
  explicit Tree(std::span<const EmbeddedFile> files);
  // The program's own tree.
  static const Tree& Embedded();

  // What a file is answered with, worked out once for all its requests.
  struct Entry {
    const EmbeddedFile* file;
    std::string etag;  // quoted; the compressed forms add ".gz" or ".br" inside the quotes
    std::string_view contentType;
    bool immutable;  // a content-hashed asset, which the browser may keep for good
  };

  // A file by its path without the leading slash; null when there is none.
  const EmbeddedFile* File(std::string_view path) const;
  const Entry* Find(std::string_view path) const;
  // The texts of a language the build has none of, for a namespace it has
  // ("locales/en-US/common.json"): "{}", so that the page's load of them
  // succeeds with no texts instead of failing. Null for any other path.
  const Entry* AbsentTexts(std::string_view path) const;
  // Whether the path (no slashes at either end; "" is the root) is a folder.
  bool IsFolder(std::string_view path) const;
  // Names of a folder's entries, sub-folders ending with "/", sorted.
  std::vector<std::string> List(std::string_view folder) const;

 private:
  std::map<std::string, Entry, std::less<>> files_;
  std::map<std::string, std::vector<std::string>, std::less<>> folders_;
  std::set<std::string, std::less<>> namespaces_;  // the fallback language's text files
  Entry absentTexts_;
};

// The static file server of "/": content type from the extension, folders
// redirected to their closing slash, "…/index.html" redirected to its
// folder, a folder's index.html or else its listing, 404 for the rest.
// Every file has an ETag; hashed files below assets/ may be cached for good.
// A file compressed at build time is answered in the best coding that the
// request's Accept-Encoding allows (br, then gzip), with Vary:
// Accept-Encoding. Bodies are the embedded bytes themselves, never copies.
HandlerPtr FileServer(const Tree& tree);
// The client-side routes: "index.html" with Content-Type "text/html".
HandlerPtr IndexPage(const Tree& tree);
// "/api/playground": the editor page of the web build when the tree holds
// it (kPlaygroundPath), else a short page that says it comes with it.
HandlerPtr PlaygroundPage(const Tree& tree);
inline constexpr std::string_view kPlaygroundPath = "playground/index.html";

// Content type by file extension.
std::string_view ContentTypeFor(std::string_view path);

}  // namespace olvaris::http
