// The static file server's answers: the stored compressed forms chosen by
// Accept-Encoding, their headers, bodies that are the embedded bytes
// themselves, and the empty texts of languages the build has none of.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "internal/http/testing/support.h"
#include "internal/http/tree.h"

namespace olvaris::http {
namespace {

namespace bhttp = beast::http;

// Each entry lists path, bytes and hash, then an optional gzip form and brotli form. Entry 1 has
// both forms, entry 2 has gzip only and the font has neither. The locale files give en two
// namespaces and es only common. Entry 7 is what the playground page serves.
const EmbeddedFile kFiles[] = {
    {"index.html", "<!doctype html><title>app</title>", "aa11", "GZ-index", "BR-index"},
    {"assets/index-3F2a_b9c.js", "console.log('a long enough script')", "bb22", "GZ-js", "BR-js"},
    {"assets/gzip-only-3F2a_b9c.js", "console.log('only gzip stored')", "bb33", "GZ-only"},
    {"font.woff2", "woff2", "ff66"},
    {"locales/en/common.json", "{\"hello\":\"Hello\"}", "dd44"},
    {"locales/en/table.json", "{\"page\":\"Page\"}", "dd45"},
    {"locales/es/common.json", "{\"hello\":\"Hola\"}", "ee55"},
    {"playground/index.html", "<editor>", "pp11", "GZ-editor", "BR-editor"},
};

// The body view lets tests compare both the bytes and their address against the embedded arrays.
struct Served {
  Response res;
  std::string_view body;  // where the body's bytes lie
};

// Sends an HTTP/1.1 GET with a fresh RequestContext. Accept-Encoding and If-None-Match are set
// only when non-empty, so leaving out an argument means that header is absent.
Served Get(const HandlerPtr& h, std::string_view target, std::string_view acceptEncoding = {},
           std::string_view ifNoneMatch = {}) {
  Request req(bhttp::verb::get, Beast(target), 11);
  if (!acceptEncoding.empty()) req.set(bhttp::field::accept_encoding, Beast(acceptEncoding));
  if (!ifNoneMatch.empty()) req.set(bhttp::field::if_none_match, Beast(ifNoneMatch));
  RequestContext ctx;
  Response res = h->Serve(req, ctx);
  const std::string_view body = res.body().View();
  return {std::move(res), body};
}

// An absent field reads as an empty string, so tests can expect "" for headers that were not sent.
std::string Header(const Response& res, bhttp::field f) { return std::string(Std(res[f])); }

// The cases expect the highest-weighted stored form, with brotli winning ties. "*" counts for both
// forms, and q=0 rules a form out. "x-gzip" and "GZIP" count as gzip. When nothing stored is
// acceptable, the plain bytes are sent. A file with only gzip can never answer br.
TEST(HttpTreeTest, AnswersTheBestStoredFormTheRequestAccepts) {
  Tree tree(kFiles);
  auto files = FileServer(tree);
  const auto& js = kFiles[1];
  const auto& gzipOnly = kFiles[2];
  struct Case {
    std::string_view acceptEncoding;
    const EmbeddedFile* file;
    std::string_view encoding;  // "" for the plain bytes
  };
  const Case cases[] = {
      {"", &js, ""},
      {"gzip", &js, "gzip"},
      {"gzip, deflate, br", &js, "br"},
      {"br;q=0.5, gzip", &js, "gzip"},
      {"br;q=1.0,gzip;q=1", &js, "br"},  // equal weights: the smaller form
      {"GZIP", &js, "gzip"},
      {"x-gzip", &js, "gzip"},
      {"*", &js, "br"},
      {"*;q=0, gzip", &js, "gzip"},
      {"br;q=0, gzip;q=0", &js, ""},
      {"gzip;q=0.001, identity;q=0", &js, "gzip"},
      {"identity;q=0, gzip;q=0, br;q=0", &js, ""},  // nothing acceptable: the plain bytes
      {"deflate, compress", &js, ""},
      {"br", &gzipOnly, ""},
      {"br, gzip", &gzipOnly, "gzip"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.acceptEncoding) + " " + std::string(tc.file->path));
    auto got = Get(files, "/" + std::string(tc.file->path), tc.acceptEncoding);
    ASSERT_EQ(got.res.result_int(), 200u);
    EXPECT_EQ(Header(got.res, bhttp::field::content_encoding), tc.encoding);
    // Vary is expected even when the plain bytes go out, because the file has compressed forms.
    EXPECT_EQ(Header(got.res, bhttp::field::vary), "Accept-Encoding");
    EXPECT_EQ(Header(got.res, bhttp::field::content_type), "text/javascript; charset=utf-8");
    const std::string_view want = tc.encoding == "br"     ? tc.file->brotli
                                  : tc.encoding == "gzip" ? tc.file->gzip
                                                          : tc.file->data;
    EXPECT_EQ(got.body, want);
    // The ETag is the hash plus a suffix for the form, so hash bb22 sent as gzip gives "bb22.gz"
    // in quotes.
    const std::string suffix = tc.encoding == "br" ? ".br" : tc.encoding == "gzip" ? ".gz" : "";
    EXPECT_EQ(Header(got.res, bhttp::field::etag), "\"" + std::string(tc.file->hash) + suffix + "\"");
  }
  // A file without compressed forms does not vary.
  auto font = Get(files, "/font.woff2", "gzip, br");
  EXPECT_EQ(Header(font.res, bhttp::field::content_encoding), "");
  EXPECT_EQ(Header(font.res, bhttp::field::vary), "");
  EXPECT_EQ(font.body, "woff2");
}

// An If-None-Match that equals the gzip ETag gets a 304 with no body but keeps Vary and the ETag.
// Once br is accepted, the chosen form's ETag "bb22.br" no longer matches, so the full 200 is
// sent.
TEST(HttpTreeTest, EachFormRevalidatesAgainstItsOwnEtag) {
  Tree tree(kFiles);
  auto files = FileServer(tree);
  auto same = Get(files, "/assets/index-3F2a_b9c.js", "gzip", "\"bb22.gz\"");
  EXPECT_EQ(same.res.result_int(), 304u);
  EXPECT_EQ(Header(same.res, bhttp::field::vary), "Accept-Encoding");
  EXPECT_EQ(Header(same.res, bhttp::field::etag), "\"bb22.gz\"");
  EXPECT_TRUE(same.body.empty());
  // The browser that now accepts brotli gets that form, not a 304 for gzip.
  auto other = Get(files, "/assets/index-3F2a_b9c.js", "gzip, br", "\"bb22.gz\"");
  EXPECT_EQ(other.res.result_int(), 200u);
  EXPECT_EQ(Header(other.res, bhttp::field::content_encoding), "br");
}

// Data pointers are compared, so each body must be a view of the kFiles bytes. Asking twice shows
// that a repeated request also serves those same bytes.
TEST(HttpTreeTest, BodiesAreTheEmbeddedBytesNotCopies) {
  Tree tree(kFiles);
  auto files = FileServer(tree);
  auto index = IndexPage(tree);
  auto playground = PlaygroundPage(tree);
  struct Case {
    const HandlerPtr* handler;
    std::string_view target;
    std::string_view acceptEncoding;
    std::string_view stored;
  };
  // "/" is expected to serve the index bytes. The index handler answers other app paths such as
  // /cad-recordings with the same file, and the playground handler serves entry 7.
  const Case cases[] = {
      {&files, "/assets/index-3F2a_b9c.js", "", kFiles[1].data},
      {&files, "/assets/index-3F2a_b9c.js", "gzip", kFiles[1].gzip},
      {&files, "/assets/index-3F2a_b9c.js", "br", kFiles[1].brotli},
      {&files, "/", "", kFiles[0].data},
      {&index, "/cad-recordings", "", kFiles[0].data},
      {&index, "/cad-recordings", "gzip", kFiles[0].gzip},
      {&playground, "/api/playground", "br", kFiles[7].brotli},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.target) + " " + std::string(tc.acceptEncoding));
    for (int i = 0; i < 2; ++i) {
      auto got = Get(*tc.handler, tc.target, tc.acceptEncoding);
      EXPECT_EQ(got.body.data(), tc.stored.data());
      EXPECT_EQ(got.body.size(), tc.stored.size());
    }
  }
  // The index page keeps its own content type.
  EXPECT_EQ(Header(Get(index, "/cad-settings", "gzip").res, bhttp::field::content_type), "text/html");
  EXPECT_EQ(Header(Get(index, "/cad-settings", "gzip").res, bhttp::field::content_encoding), "gzip");
}

// Only exact stored files give their text. Regional tags such as en-US and es-MX get "{}" even
// though en and es exist, and so does a namespace the language lacks. Names no language has, extra
// or missing path segments, and malformed or over-long tags get 404.
TEST(HttpTreeTest, TextsOfLanguagesTheBuildLacksAreEmpty) {
  Tree tree(kFiles);
  auto files = FileServer(tree);
  struct Case {
    std::string_view target;
    unsigned status;
    std::string_view body;
  };
  const Case cases[] = {
      {"/locales/en-US/common.json", 200, "{}"},
      {"/locales/en-US/table.json", 200, "{}"},
      {"/locales/sv/common.json", 200, "{}"},
      {"/locales/zh-Hant-TW/common.json", 200, "{}"},
      {"/locales/pt_BR/common.json", 200, "{}"},
      {"/locales/es-MX/common.json", 200, "{}"},
      {"/locales/es/common.json", 200, "{\"hello\":\"Hola\"}"},
      {"/locales/es/table.json", 200, "{}"},  // a namespace the language lacks
      {"/locales/en/common.json", 200, "{\"hello\":\"Hello\"}"},
      {"/locales/en-US/nothing.json", 404, ""},
      {"/locales/en-US/common.json/", 404, ""},
      {"/locales/en-US/", 404, ""},
      {"/locales/en-US/x/common.json", 404, ""},
      {"/locales/%3Cb%3E/common.json", 404, ""},
      {"/locales/toolonglanguage/common.json", 404, ""},
      {"/locales/-US/common.json", 404, ""},
      {"/locales/1en/common.json", 404, ""},
      {"/other/en-US/common.json", 404, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto got = Get(files, tc.target, "gzip, br");
    EXPECT_EQ(got.res.result_int(), tc.status);
    if (tc.status == 200) {
      EXPECT_EQ(got.body, tc.body);
      EXPECT_EQ(Header(got.res, bhttp::field::content_type), "application/json");
      EXPECT_EQ(Header(got.res, bhttp::field::cache_control), "no-cache");
    }
  }
}

// The cases expect the year-long immutable policy only under assets/ and only for a final name
// with a hash-like part after '-' or '.'. That part is made of letters, digits, '_' or '-'. A
// seven-character part, a '!' in it, a plain name, a hyphenated extension or a path outside
// assets/ all get no-cache.
TEST(HttpTreeTest, OnlyContentHashedAssetsAreKeptForGood) {
  const EmbeddedFile names[] = {
      {"assets/index-BRoKR5rW.js", "x", "1"},
      {"assets/CadSettingsPage-a1b2_c3-.js", "x", "2"},
      {"assets/style.0123abcd.css", "x", "3"},
      {"assets/sub/x-12345678.js", "x", "4"},
      {"assets/fetch.js", "x", "5"},
      {"assets/short-1234567.js", "x", "6"},
      {"index-BRoKR5rW.js", "x", "7"},
      {"assets/index-BRoKR5rW.j-s", "x", "8"},
      {"assets/index-BRoK.R5rW1234.js", "x", "9"},
      {"assets/index-BRo!R5rW1.js", "x", "10"},
  };
  const bool immutable[] = {true, true, true, true, false, false, false, false, true, false};
  Tree tree(names);
  auto files = FileServer(tree);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].path);
    EXPECT_EQ(Header(Get(files, "/" + std::string(names[i].path)).res, bhttp::field::cache_control),
              immutable[i] ? "public, max-age=31536000, immutable" : "no-cache");
  }
}

// Adding 16 to the 15-bit window makes zlib expect a gzip header. Each pass appends what inflate
// produced, and the loop stops once it returns anything but Z_OK, which must be Z_STREAM_END.
std::string Gunzip(std::string_view in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// All input is given in one go, so the loop only refills the output buffer. A result of needing
// more input means truncated data and fails the final check.
std::string Unbrotli(std::string_view in) {
  auto* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const auto* next = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail = in.size();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[1 << 16];
    std::uint8_t* outNext = buf;
    std::size_t outAvail = sizeof buf;
    rc = BrotliDecoderDecompressStream(s, &avail, &next, &outAvail, &outNext, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - outAvail);
  }
  BrotliDecoderDestroyInstance(s);
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS);
  return out;
}

// The program's own tree: every stored form unpacks to its file, and the
// large text files have both forms.
TEST(HttpTreeTest, EmbeddedCompressedFormsUnpackToTheirFiles) {
  // Every stored form must be smaller than its file and must unpack to exactly those bytes. Text
  // files over 4096 bytes must carry both forms.
  const auto files = detail::EmbeddedWebFiles();
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    const bool text = f.path.ends_with(".js") || f.path.ends_with(".html") || f.path.ends_with(".json");
    if (text && f.data.size() > 4096) {
      EXPECT_FALSE(f.gzip.empty());
      EXPECT_FALSE(f.brotli.empty());
    }
    if (!f.gzip.empty()) {
      EXPECT_LT(f.gzip.size(), f.data.size());
      EXPECT_TRUE(Gunzip(f.gzip) == f.data);
    }
    if (!f.brotli.empty()) {
      EXPECT_LT(f.brotli.size(), f.data.size());
      EXPECT_TRUE(Unbrotli(f.brotli) == f.data);
    }
  }
}

// Over the wire: the lent bytes go out whole, with their length, and HEAD
// gives that length without them.
TEST(HttpTreeTest, CompressedFormsGoOutWholeOverTls) {
  // GET and HEAD must both report the gzip form's length in Content-Length, but only GET carries
  // the bytes.
  Tree tree(kFiles);
  testing::RunningServer server(testing::FileRoutes(tree));
  testing::Client c(server.Port());
  for (const auto verb : {bhttp::verb::get, bhttp::verb::head}) {
    bhttp::request<bhttp::string_body> req(verb, "/assets/index-3F2a_b9c.js", 11);
    req.set(bhttp::field::accept_encoding, "gzip");
    auto res = c.Send(req);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res[bhttp::field::content_encoding], "gzip");
    EXPECT_EQ(std::string(res[bhttp::field::content_length]), std::to_string(kFiles[1].gzip.size()));
    EXPECT_EQ(res.body(), verb == bhttp::verb::get ? kFiles[1].gzip : "");
  }
}

}  // namespace
}  // namespace olvaris::http
