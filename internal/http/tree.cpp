/*
 * Serves the web application's files from an in-memory tree built once from the embedded file
 * list. The Tree constructor turns each file into an Entry (quoted ETag from the content hash,
 * content type from the extension, whether it is a hashed asset), records every folder with its
 * sorted entry names, and collects the fallback language's text files as namespaces.
 * FileServerHandler decodes the request path and chooses among a file, a redirect, a folder's
 * index, a listing, empty texts or 404. IndexPageHandler and PlaygroundPageHandler each look up
 * one Entry when they are built. ServeFile picks the coding from Accept-Encoding, derives that
 * form's ETag and answers 304 when If-None-Match matches; handlers keep references and Entry
 * pointers into the tree, so it must outlive them.
 */
#include "internal/http/tree.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "internal/http/path.h"
#include "internal/utils/strings.h"

namespace olvaris::http {

namespace bhttp = beast::http;

namespace {

// With the trailing slash, "locales/en/" matches only files inside that folder.
constexpr std::string_view kTextsFolder = "locales/";
constexpr std::string_view kFallbackTexts = "locales/en/";
// Its empty path yields octet-stream from ContentTypeFor, so the constructor sets the JSON type
// itself; its ETag is the quoted "absent".
constexpr EmbeddedFile kEmptyTexts{"", "{}", "absent"};

// Build tools name bundle files "name-<hash>.ext" (the hash eight or more
// of [A-Za-z0-9_-]); such a file never changes under its name. Worked out
// once per file when the tree is built.
bool IsHashedAsset(std::string_view path) {
  if (!path.starts_with("assets/")) return false;
  // The "assets/" prefix guarantees a slash, so the name is whatever follows the last one.
  const auto name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // The extension must be non-empty and contain only letters and digits.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  for (char c : name.substr(dot + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  const auto stem = name.substr(0, dot);
  const auto hashChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; };
  // Looks for a '-' or '.' followed by at least eight characters, all of them hash characters. For
  // "index-3f2a1b9c.js" the stem is 14 long; the '-' at 5 leaves "3f2a1b9c", eight characters, so
  // the name counts as hashed. "app-v1.js" is too short to qualify.
  for (std::size_t i = 0; i + 8 < stem.size(); ++i) {
    if (stem[i] != '-' && stem[i] != '.') continue;
    const auto hash = stem.substr(i + 1);
    if (std::all_of(hash.begin(), hash.end(), hashChar)) return true;
  }
  return false;
}

// A language tag as the pages send it: "en", "en-US", "zh-Hant-TW", "pt_BR".
bool IsLanguageTag(std::string_view tag) {
  // Separators split the tag into parts of one to eight characters: letters only in the first
  // part, letters or digits after. "zh-Hant-TW" passes. "en-", "-en", "en--US" and "123" fail, as
  // does a ninth character in any part.
  std::size_t part = 0, len = 0;
  for (char ch : tag) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '-' || c == '_') {
      if (len == 0) return false;
      ++part;
      len = 0;
    } else if ((part == 0 ? std::isalpha(c) : std::isalnum(c)) && len < 8) {
      ++len;
    } else {
      return false;
    }
  }
  return len > 0;
}

Tree::Entry EntryFor(const EmbeddedFile& f) {
  // The ETag is the content hash in double quotes; hashed assets are marked immutable here, once
  // per file.
  return Tree::Entry{&f, "\"" + std::string(f.hash) + "\"", ContentTypeFor(f.path), IsHashedAsset(f.path)};
}

}  // namespace

Tree::Tree(std::span<const EmbeddedFile> files) : absentTexts_(EntryFor(kEmptyTexts)) {
  absentTexts_.contentType = "application/json";
  folders_[""];  // the root is a folder even when empty
  for (const auto& f : files) {
    // A file with an empty path would clash with the root folder's name "", so it is skipped.
    if (f.path.empty()) continue;
    files_.emplace(std::string(f.path), EntryFor(f));
    // Only JSON files directly inside locales/en/ become namespaces, keyed by the rest of the
    // path. "locales/en/common.json" gives "common.json"; "locales/en/sub/x.json" is left out.
    if (f.path.starts_with(kFallbackTexts) && f.path.ends_with(".json") &&
        f.path.find('/', kFallbackTexts.size()) == std::string_view::npos)
      namespaces_.emplace(f.path.substr(kFallbackTexts.size()));
    // Record each file in its folder and each folder in its parent.
    std::string_view rest = f.path;
    std::string folder;
    // "assets/js/app.js" adds "assets/" to "", "js/" to "assets" and "app.js" to "assets/js".
    // folders_[folder] creates each folder on first use, and the linear search keeps names unique
    // when files share a folder.
    for (;;) {
      const auto slash = rest.find('/');
      auto& entries = folders_[folder];
      const std::string name =
          slash == std::string_view::npos ? std::string(rest) : std::string(rest.substr(0, slash)) + "/";
      if (std::find(entries.begin(), entries.end(), name) == entries.end()) entries.push_back(name);
      if (slash == std::string_view::npos) break;
      if (!folder.empty()) folder += '/';
      folder += rest.substr(0, slash);
      rest.remove_prefix(slash + 1);
    }
  }
  // Sorting after all files are in gives List its order, plain byte order with folders and files
  // mixed.
  for (auto& [_, entries] : folders_) std::sort(entries.begin(), entries.end());
}

const Tree& Tree::Embedded() {
  // The embedded tree is built on the first call only; a function-local static is initialised once
  // even under concurrent calls.
  static const Tree tree(detail::EmbeddedWebFiles());
  return tree;
}

const EmbeddedFile* Tree::File(std::string_view path) const {
  const Entry* e = Find(path);
  return e ? e->file : nullptr;
}

const Tree::Entry* Tree::Find(std::string_view path) const {
  // The transparent comparator lets a string_view key be looked up without building a std::string.
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

const Tree::Entry* Tree::AbsentTexts(std::string_view path) const {
  // Only a path under locales/ that is not itself a file qualifies. "locales/en-US/common.json"
  // gets the "{}" entry when "common.json" is a namespace; "locales/en-US/sub/common.json" does
  // not, since "sub/common.json" is no namespace.
  if (!path.starts_with(kTextsFolder) || Find(path)) return nullptr;
  const auto rest = path.substr(kTextsFolder.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || !IsLanguageTag(rest.substr(0, slash))) return nullptr;
  return namespaces_.contains(rest.substr(slash + 1)) ? &absentTexts_ : nullptr;
}

bool Tree::IsFolder(std::string_view path) const { return folders_.find(path) != folders_.end(); }

std::vector<std::string> Tree::List(std::string_view folder) const {
  auto it = folders_.find(folder);
  // Returns a copy; an unknown folder gives an empty list.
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
  // The extension starts at the last dot, counted only if it comes after the last slash, so
  // "a.b/c" has none.
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  // Lower-casing lets ".PNG" match ".png". "x.tar.gz" yields ".gz", which is not listed, so it
  // falls back to octet-stream.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, t] : types)
    if (e == ext) return t;
  return "application/octet-stream";
}

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each comma-separated tag is trimmed; "*" matches anything, and a "W/" prefix is dropped so weak
// tags compare as strong. Quotes stay on both sides: `W/"abc.gz"` matches the ETag `"abc.gz"`.
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  std::size_t i = 0;
  while (i < ifNoneMatch.size()) {
    std::size_t j = ifNoneMatch.find(',', i);
    if (j == std::string_view::npos) j = ifNoneMatch.size();
    std::string_view tag = Trimmed(ifNoneMatch.substr(i, j - i));
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);  // weak comparison
    if (tag == etag) return true;
    i = j + 1;
  }
  return false;
}

// A 301 to the new path that keeps the request's query string.
Response Redirect(const Request& req, const std::string& location) {
  Response res = MakeResponse(req, bhttp::status::moved_permanently);
  res.set(bhttp::field::location, location + std::string(detail::QueryOf(Std(req.target()))));
  return res;
}

Response NotFound(const Request& req) {
  Response res = MakeResponse(req, bhttp::status::not_found);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = "404 page not found\n";
  return res;
}

// Only the first argument is folded, so `lower` must already be lower-case.
bool EqualsLower(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// The weight of a coding in an Accept-Encoding value, in thousandths: the
// entry naming it, else "*", else `unlisted`.
int WeightOf(std::string_view accept, std::string_view coding, std::string_view alias, int unlisted) {
  // -1 means no "*" entry was seen.
  int star = -1;
  std::size_t i = 0;
  // With `<=`, a trailing comma or an empty value still yields one empty item, which matches
  // nothing.
  while (i <= accept.size()) {
    std::size_t j = accept.find(',', i);
    if (j == std::string_view::npos) j = accept.size();
    std::string_view item = accept.substr(i, j - i);
    i = j + 1;
    int q = 1000;
    std::string_view name = item;
    if (const auto semi = item.find(';'); semi != std::string_view::npos) {
      name = item.substr(0, semi);
      std::string_view param = Trimmed(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        // "0", "0.5", "1.000": at most three decimals.
        param.remove_prefix(2);
        // q is kept in thousandths: the integer digits times 1000, plus up to three decimals at
        // 100, 10 and 1. "0.5" gives 500 and "0.1234" gives 123, the fourth decimal dropped. "2"
        // gives 2000, clamped to 1000.
        q = 0;
        int scale = 1000;
        bool seenDot = false;
        for (char c : param) {
          if (c == '.' && !seenDot) {
            seenDot = true;
          } else if (c >= '0' && c <= '9') {
            if (!seenDot) {
              q = q * 10 + (c - '0') * 1000;
            } else if (scale > 1) {
              scale /= 10;
              q += (c - '0') * scale;
            }
          } else {
            // Any other character ends the number, keeping the digits read so far.
            break;
          }
        }
        q = std::min(q, 1000);
      }
    }
    name = Trimmed(name);
    // The first entry naming the coding or its alias decides at once; a "*" before or after it
    // does not count.
    if (EqualsLower(name, coding) || (!alias.empty() && EqualsLower(name, alias))) return q;
    // The last "*" entry seen supplies the fallback weight.
    if (name == "*") star = q;
  }
  return star >= 0 ? star : unlisted;
}

enum class Coding { Identity, Gzip, Brotli };

// The best form of the file that the request accepts: the highest weight,
// and of equal weights the smallest form. A request that accepts none gets
// the plain bytes.
Coding ChooseCoding(const Request& req, const EmbeddedFile& f) {
  // A file without compressed forms skips the header entirely.
  if (f.gzip.empty() && f.brotli.empty()) return Coding::Identity;
  auto it = req.find(bhttp::field::accept_encoding);
  if (it == req.end()) return Coding::Identity;
  const std::string_view accept = Std(it->value());
  struct Form {
    Coding c;
    std::size_t size;
    int weight;
  };
  // A missing form weighs 0 and is never chosen. An unlisted identity weighs 1, so any coding
  // named with a non-zero weight beats it. Example: for "gzip;q=0.5" with both forms built, br
  // weighs 0, gzip 500 and identity 1, so gzip is chosen.
  std::array<Form, 3> forms{{
      {Coding::Brotli, f.brotli.size(), f.brotli.empty() ? 0 : WeightOf(accept, "br", "", 0)},
      {Coding::Gzip, f.gzip.size(), f.gzip.empty() ? 0 : WeightOf(accept, "gzip", "x-gzip", 0)},
      {Coding::Identity, f.data.size(), WeightOf(accept, "identity", "", 1)},
  }};
  const Form* best = nullptr;
  // A tie in weight goes to the smaller body; on equal sizes the earlier form, brotli then gzip,
  // keeps its place.
  for (const auto& fm : forms)
    if (fm.weight > 0 && (!best || fm.weight > best->weight || (fm.weight == best->weight && fm.size < best->size)))
      best = &fm;
  // If every form weighs 0, even with identity refused, the plain bytes are sent.
  return best ? best->c : Coding::Identity;
}

// `contentType` overrides the entry's (the index page answers "text/html").
Response ServeFile(const Request& req, const Tree::Entry& e, std::string_view contentType = {}) {
  const EmbeddedFile& f = *e.file;
  // Vary depends on whether compressed forms exist, not on the form chosen, so it is sent with the
  // plain form and with 304s too.
  const bool varies = !f.gzip.empty() || !f.brotli.empty();
  const Coding c = ChooseCoding(req, f);
  std::string etag = e.etag;
  std::string_view body = f.data;
  std::string_view encoding;
  if (c == Coding::Gzip) {
    // The suffix goes before the closing quote: `"abc"` becomes `"abc.gz"`, giving each form its
    // own validator.
    etag.insert(etag.size() - 1, ".gz");
    body = f.gzip;
    encoding = "gzip";
  } else if (c == Coding::Brotli) {
    etag.insert(etag.size() - 1, ".br");
    body = f.brotli;
    encoding = "br";
  }
  // Hashed assets may be kept for a year; other files must be revalidated against their ETag on
  // every use.
  const std::string_view cache = e.immutable ? "public, max-age=31536000, immutable" : "no-cache";
  auto inm = req.find(bhttp::field::if_none_match);
  // Compared against the chosen form's ETag, so a cached gzip body is never confirmed for a brotli
  // request.
  const bool notModified = inm != req.end() && EtagMatches(Std(inm->value()), etag);
  Response res = MakeResponse(req, notModified ? bhttp::status::not_modified : bhttp::status::ok);
  // A 304 carries no Content-Type, Content-Encoding or body, but keeps the ETag, Cache-Control and
  // Vary headers.
  if (!notModified) res.set(bhttp::field::content_type, Beast(contentType.empty() ? e.contentType : contentType));
  res.set(bhttp::field::etag, etag);
  res.set(bhttp::field::cache_control, Beast(cache));
  if (varies) res.set(bhttp::field::vary, "Accept-Encoding");
  if (notModified) return res;
  if (!encoding.empty()) res.set(bhttp::field::content_encoding, Beast(encoding));
  res.body() = BodyText::Lent(body);
  return res;
}

Response Listing(const Request& req, const std::vector<std::string>& entries) {
  Response res = MakeResponse(req, bhttp::status::ok);
  res.set(bhttp::field::content_type, "text/html; charset=utf-8");
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // Each name is HTML-escaped both in the link and in its text. The links are relative, and they
  // resolve inside the folder because folder URLs are redirected to end in "/".
  for (const auto& e : entries) body += "<a href=\"" + utils::HtmlEscape(e) + "\">" + utils::HtmlEscape(e) + "</a>\n";
  body += "</pre>\n";
  res.body() = std::move(body);
  return res;
}

class FileServerHandler : public Handler {
 public:
  explicit FileServerHandler(const Tree& tree) : tree_(tree) {}

  Response Serve(const Request& req, RequestContext&) override {
    auto decoded = detail::DecodePath(Std(req.target()));
    // A target that does not decode is answered 404.
    if (!decoded) return NotFound(req);
    const std::string& p = *decoded;
    // "/docs/index.html" redirects to "/docs/", and "/index.html" to "/".
    if (p.ends_with("/index.html")) return Redirect(req, p.substr(0, p.size() - std::string_view("index.html").size()));
    std::string_view rel = p;
    // Tree paths have no leading slash.
    rel.remove_prefix(1);
    const bool closingSlash = rel.ends_with('/');
    if (closingSlash) rel.remove_suffix(1);
    // The root (empty rel) is never looked up as a file; a file asked for with a closing slash
    // gets 404, not a redirect.
    if (const Tree::Entry* e = rel.empty() ? nullptr : tree_.Find(rel)) {
      if (closingSlash) return NotFound(req);
      return ServeFile(req, *e);
    }
    if (!tree_.IsFolder(rel)) {
      // The empty-texts fallback applies only to paths without a closing slash.
      if (const Tree::Entry* e = closingSlash ? nullptr : tree_.AbsentTexts(rel)) return ServeFile(req, *e);
      return NotFound(req);
    }
    // A folder without its closing slash is redirected so that relative links resolve inside it;
    // the root's "/" already has one.
    if (!closingSlash && !rel.empty()) return Redirect(req, p + "/");
    // The folder's index.html if the tree holds one, else the generated listing.
    const std::string index = rel.empty() ? "index.html" : std::string(rel) + "/index.html";
    if (const Tree::Entry* e = tree_.Find(index)) return ServeFile(req, *e);
    return Listing(req, tree_.List(rel));
  }

 private:
  const Tree& tree_;
};

class IndexPageHandler : public Handler {
 public:
  // Looked up once; the pointer stays valid because map entries do not move.
  explicit IndexPageHandler(const Tree& tree) : index_(tree.Find("index.html")) {}

  Response Serve(const Request& req, RequestContext&) override {
    // The tree always holds index.html in a complete build; without it the
    // request gets the file server's 404 rather than nothing.
    if (!index_) return NotFound(req);
    // The type is forced, whatever the path's extension would give.
    return ServeFile(req, *index_, "text/html");
  }

 private:
  const Tree::Entry* index_;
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

class PlaygroundPageHandler : public Handler {
 public:
  // Looked up once when the handler is built.
  explicit PlaygroundPageHandler(const Tree& tree) : page_(tree.Find(kPlaygroundPath)) {}

  Response Serve(const Request& req, RequestContext&) override {
    if (page_) return ServeFile(req, *page_, "text/html; charset=utf-8");
    Response res = MakeResponse(req, bhttp::status::ok);
    // Served when the build lacks the playground page.
    res.set(bhttp::field::content_type, "text/html; charset=utf-8");
    res.body() = BodyText::Lent(kPlaygroundPlaceholder);
    return res;
  }

 private:
  const Tree::Entry* page_;
};

}  // namespace

// Each handler keeps a reference to the tree, which must outlive it.
HandlerPtr FileServer(const Tree& tree) { return std::make_shared<FileServerHandler>(tree); }
HandlerPtr IndexPage(const Tree& tree) { return std::make_shared<IndexPageHandler>(tree); }
HandlerPtr PlaygroundPage(const Tree& tree) { return std::make_shared<PlaygroundPageHandler>(tree); }

}  // namespace olvaris::http
