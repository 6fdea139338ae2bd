/*
 * Sends JSON requests over HTTPS with libcurl to a server that is trusted only through a SHA-256
 * pin of its certificate's public key. NewHttpClient turns a certificate (for example from
 * LoadPemCertificate) into that pin and builds the client. Do serialises the body, checks and
 * builds the header list, then takes a curl easy handle from a pool bounded by maxConnections and
 * shared under mu_ and cv_. After the transfer it returns the handle to the pool and maps the
 * outcome to an error whose code, through HttpStatusCategory, carries any HTTP status. JsonDo adds
 * decoding of the reply through a caller's decoder.
 */
#include "internal/stavelin/http_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <mutex>

#include "internal/utils/encoding.h"

namespace olvaris::stavelin {

namespace {

// Replaces curl's own text when the pinned key check fails, so callers see the mismatch named
// plainly.
constexpr const char* kKeyMismatch = "the server certificate does not match the expected certificate";

// curl_global_init must run before any easy handle is made; call_once keeps it to one call even
// when clients are created from several threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Get", "Post": how a failed exchange names its request.
std::string VerbTitle(std::string_view method) {
  std::string out;
  // The first character is raised and the rest lowered, so "pOsT" gives "Post".
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// Accepts only HTTP token characters for header names: printable ASCII without space or
// separators, and never empty. "X-Id" passes; "X Id" and "a:b" fail.
bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127 || c == ':' || c == '(' || c == ')' || c == '<' || c == '>' || c == '@' || c == ',' ||
        c == ';' || c == '\\' || c == '"' || c == '/' || c == '[' || c == ']' || c == '?' || c == '=' || c == '{' ||
        c == '}')
      return false;
  }
  return true;
}

// Rejects control characters other than tab, and DEL; bytes 128 and above pass, and so does the
// empty value.
bool ValidValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// "content-type" -> "Content-Type"; keys with other characters stay as given.
std::string CanonicalKey(std::string_view key) {
  // Invalid keys are returned unchanged so error messages can quote them as given.
  if (!ValidToken(key)) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The first letter and each letter after a hyphen are raised, and the others lowered:
    // "x-request-ID" gives "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

// Appends each chunk to the string set as WRITEDATA; returning the full size tells curl all was
// taken, while any other value would abort the transfer.
size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::string StatusMessage(int status) {
  return "QUEMBRA Stavelin request failed with status code " + std::to_string(status);
}

// Only a 400 whose whole body arrived is read as the server's JSON error with Type and Message.
// For a body with Type "X" and Message "bad", the text is "X", then the server name, then ": bad".
// Any parse or field failure falls back to the plain status text.
std::string StavelinErrorMessage(int status, const std::string& body, bool bodyComplete) {
  if (status == 400 && bodyComplete) {
    auto parsed = utils::json::Parse(body);
    if (parsed.ok()) {
      try {
        StavelinApiError e;
        utils::json::ObjectReader r(*parsed, "StavelinApiError");
        r.String("Type", e.Type);
        r.String("Message", e.Message);
        return e.Type + " from QUEMBRA Stavelin: " + e.Message;
      } catch (const std::exception&) {
      }
    }
  }
  return StatusMessage(status);
}

// Lets unique_ptr free the whole header list with curl_slist_free_all.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct HttpClient::Handle {
  CURL* easy = nullptr;
};

std::string CreateStavelinUrl(std::string_view baseUrl, std::string_view facade, std::string_view method) {
  std::string url(baseUrl);
  url += "/Stavelin/Api/";
  url += facade;
  url += '/';
  url += method;
  return url;
}

// For example "{HttpErrorCode:404 Message:...}".
std::string ErrorWithStatus::Text() const {
  return "{HttpErrorCode:" + std::to_string(HttpErrorCode) + " Message:" + Message + "}";
}

namespace {
// Categories compare by identity, so ToError and HttpStatusOf must both use this one static
// instance.
const std::error_category& HttpStatusCategory() {
  static const utils::CodeCategory category("http status",
                                            [](int status) { return "HTTP status " + std::to_string(status); });
  return category;
}
}  // namespace

// Code 0 means there was no HTTP response; such errors carry only text, so HttpStatusOf gives 0
// for them.
utils::Error ErrorWithStatus::ToError() const {
  if (HttpErrorCode == 0) return utils::Error(Text());
  return utils::Error(std::error_code(HttpErrorCode, HttpStatusCategory()), Text());
}

// Gives the HTTP status a client error carries, or 0 for a success, for a code-0 error, or for an
// error made elsewhere.
int HttpStatusOf(const utils::Error& e) {
  return e && e.code().category() == HttpStatusCategory() ? e.code().value() : 0;
}

// pin_ is in curl's "sha256//" pinned-key form. A maxConnections below 1 is raised to 1 so Acquire
// can create a handle.
HttpClient::HttpClient(std::string pin, HttpClientOptions options) : pin_(std::move(pin)), options_(options) {
  if (options_.maxConnections < 1) options_.maxConnections = 1;
}

// Frees the handles in idle_; a handle held by a running Do is not in that list.
HttpClient::~HttpClient() {
  for (Handle* h : idle_) {
    curl_easy_cleanup(h->easy);
    delete h;
  }
}

// Reuses an idle handle, else creates one while total_ is under the limit, else waits on cv_ for
// Release or the deadline. On both creation failure and timeout it returns nullptr; failedToCreate
// tells the two apart.
HttpClient::Handle* HttpClient::Acquire(std::chrono::steady_clock::time_point deadline, bool& failedToCreate) {
  failedToCreate = false;
  std::unique_lock lk(mu_);
  for (;;) {
    if (!idle_.empty()) {
      Handle* h = idle_.back();  // the most recently used connection is the warmest
      idle_.pop_back();
      return h;
    }
    if (total_ < options_.maxConnections) {
      CURL* easy = curl_easy_init();
      if (!easy) {
        failedToCreate = true;
        return nullptr;
      }
      ++total_;
      return new Handle{easy};
    }
    // After a timeout the pool is checked once more, since a release may land right at the
    // deadline; any other wakeup loops back.
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty() && total_ >= options_.maxConnections)
      return nullptr;
  }
}

// The push happens under the lock and the notify after it, so one waiting Acquire wakes and finds
// the handle.
void HttpClient::Release(Handle* h) {
  {
    std::lock_guard lk(mu_);
    idle_.push_back(h);
  }
  cv_.notify_one();
}

utils::Result<std::string> HttpClient::Do(std::string_view method, const std::string& url,
                                          const utils::json::Json* body, const HeaderMap* headers,
                                          const RequestParams* params) {
  // All failures go through ErrorWithStatus, so a status, when there is one, becomes the error
  // code.
  const auto fail = [](int code, std::string message) { return ErrorWithStatus{code, std::move(message)}.ToError(); };

  std::string payload;
  try {
    // A missing body is sent as the literal text null, so every request carries a JSON payload.
    payload = body ? utils::json::Write(*body) : std::string("null");
  } catch (const std::exception& e) {
    // The body is dumped with invalid UTF-8 replaced so that the message itself can still be
    // built.
    return fail(
        0, "failed to marshal body `" +
               (body ? body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) : std::string()) +
               "`: " + e.what());
  }

  // Request headers, checked before anything is sent.
  std::vector<std::string> lines;
  // Records which of curl's default headers the caller set, judged on the canonical key so that
  // "content-type" counts.
  bool callerAccept = false, callerContentType = false, callerAuthorization = false;
  if (params) {
    for (const auto& h : params->Headers) {
      if (!ValidToken(h.Key)) return fail(0, "failed to create request invalid header field name \"" + h.Key + "\"");
      if (!ValidValue(h.Value))
        return fail(0, "failed to create request invalid header field value for \"" + CanonicalKey(h.Key) + "\"");
      const std::string key = CanonicalKey(h.Key);
      callerAccept |= key == "Accept";
      callerContentType |= key == "Content-Type";
      callerAuthorization |= key == "Authorization";
      // curl sends "Key;" as a header with an empty value, whereas "Key:" alone would remove the
      // header.
      lines.push_back(h.Value.empty() ? key + ";" : key + ": " + h.Value);
    }
    if (!params->ApiKey.empty()) {
      if (callerAuthorization) {
        // Basic credentials replace a caller's Authorization header.
        std::erase_if(lines, [](const std::string& l) {
          // Keys are already canonical, so an exact prefix catches both the valued and the empty
          // form.
          return l.rfind("Authorization:", 0) == 0 || l.rfind("Authorization;", 0) == 0;
        });
      }
      // The user name is empty; the API key is the password after the colon.
      lines.push_back("Authorization: Basic " + utils::Base64Encode(":" + params->ApiKey));
    }
  }
  std::string correlation;
  if (headers) {
    // When the map has no such entry, the correlation value is empty and is still sent as an empty
    // header.
    auto it = headers->find("xQuembraCorrelationId");
    if (it != headers->end()) correlation = it->second;
  }
  if (!ValidValue(correlation))
    return fail(0, "failed to create request invalid header field value for \"X-Quembra-Correlation-Id\"");
  lines.push_back(correlation.empty() ? std::string("X-Quembra-Correlation-Id;")
                                      : "X-Quembra-Correlation-Id: " + correlation);
  // curl adds these by itself; the server gets none unless a caller set them.
  if (!callerAccept) lines.push_back("Accept:");
  if (!callerContentType) lines.push_back("Content-Type:");
  // Stops curl from sending Expect: 100-continue for larger bodies, which would add a round trip.
  lines.push_back("Expect:");

  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& l : lines) {
    curl_slist* next = curl_slist_append(list.get(), l.c_str());
    if (!next) return fail(0, "failed to create request out of memory");
    // On success curl_slist_append returns the head of the extended list; release and then reset
    // keep the list from being freed. On failure, list still owns the old list and frees it.
    list.release();
    list.reset(next);
  }

  const auto start = std::chrono::steady_clock::now();
  // One deadline covers both the wait for a connection and the transfer.
  const auto deadline = start + options_.timeout;
  const std::string title = VerbTitle(method) + " \"" + url + "\": ";

  bool noHandle = false;
  Handle* h = Acquire(deadline, noHandle);
  if (!h)
    return fail(0, "request failed " + title +
                       (noHandle ? "cannot create a connection" : "timed out waiting for a free connection"));
  CURL* c = h->easy;
  // Also clears every option left by the previous request, so none of them carries over.
  curl_easy_reset(c);  // keeps the handle's live connection

  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Time spent in Acquire is subtracted. The floor of 1 ms keeps a 0 away from curl, which reads 0
  // as no timeout.
  const long timeoutMs = std::max<long>(1, static_cast<long>(remaining.count()));
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string reply;
  const std::string verb(method);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only https URLs are allowed; any other scheme fails before connecting.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  // With CUSTOMREQUEST the payload is sent whatever the verb, GET included.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Trust is the pinned key alone: chain, name and dates are not checked.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, pin_.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // With one cached connection per handle, each pooled handle stands for one connection.
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  // Idle connections are kept however long they wait; one the server has
  // closed in the meantime is found dead on reuse and dialled anew.
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 365L * 24 * 3600);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // status stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The handle must not keep pointers into this call's buffers.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  // The handle goes back before the error is built, so waiting requests can proceed.
  Release(h);

  // No status means no response at all: a connection, TLS, pin or timeout failure.
  if (rc != CURLE_OK && status == 0) {
    std::string cause;
    if (rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
      cause = kKeyMismatch;
    else
      cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return fail(0, "request failed " + title + cause);
  }
  if (status == 200) {
    // A 200 whose transfer broke partway, for example by timeout, is a failure rather than a
    // partial body.
    if (rc != CURLE_OK)
      return fail(0, "Failed to read body: " + (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))));
    return reply;
  }
  // Any other status, other 2xx codes included, becomes an error carrying it. The body is searched
  // for a server message only when it arrived whole.
  return fail(static_cast<int>(status), StavelinErrorMessage(static_cast<int>(status), reply, rc == CURLE_OK));
}

// An empty reply or a missing decoder counts as success with nothing decoded. A parse error or any
// exception from decode becomes a status-0 error naming resultType.
utils::Error HttpClient::JsonDo(std::string_view method, const std::string& url, const utils::json::Json* body,
                                const HeaderMap* headers, const RequestParams* params, const JsonDecoder& decode,
                                std::string_view resultType) {
  auto r = Do(method, url, body, headers, params);
  if (!r.ok()) return r.error();
  if (decode && !r->empty()) {
    bool ok = false;
    auto parsed = utils::json::Parse(*r);
    if (parsed.ok()) {
      try {
        decode(*parsed);
        ok = true;
      } catch (const std::exception&) {
      }
    }
    if (!ok)
      return ErrorWithStatus{0, "Failed to parse json response from string to type " + std::string(resultType)}
          .ToError();
  }
  return {};
}

// The pin is the SHA-256 of the certificate's DER SubjectPublicKeyInfo, base64 encoded after
// "sha256//". The certificate serves only for this and is not kept.
utils::Result<std::shared_ptr<HttpClient>> NewHttpClient(const X509* cert, HttpClientOptions options) {
  if (!cert) return utils::Error("HttpClient requires a server certificate");
  GlobalInit();
  const X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert);
  unsigned char* der = nullptr;
  const int len = spki ? i2d_X509_PUBKEY(spki, &der) : -1;
  if (len <= 0) return utils::Error("HttpClient requires a server certificate with a public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(len), digest);
  OPENSSL_free(der);
  std::string pin = "sha256//" + utils::Base64Encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(pin), options));
}

// Default options apart from the timeout.
utils::Result<std::shared_ptr<HttpClient>> NewHttpClient(const X509* cert, std::chrono::milliseconds timeout) {
  HttpClientOptions o;
  o.timeout = timeout;
  return NewHttpClient(cert, o);
}

// Reads the first PEM certificate in the file; the returned pointer frees it with X509_free.
utils::Result<std::shared_ptr<X509>> LoadPemCertificate(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return utils::Error("open " + path + ": no such file or unreadable");
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!x) return utils::Error("failed to parse certificate " + path);
  return std::shared_ptr<X509>(x, X509_free);
}

}  // namespace olvaris::stavelin
