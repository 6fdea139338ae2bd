#pragma once
// The HTTPS client of the Stavelin external API. The server is trusted by one
// thing only: its leaf certificate carries the public key of the pinned
// certificate. Chain, host name and dates are not looked at, so a renewed
// certificate with the same key keeps working and nothing else does.
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"
#include "internal/utils/json.h"

namespace olvaris::stavelin {

using Facade = std::string;
using Method = std::string;

// "%s/Stavelin/Api/%s/%s" of base URL (no trailing slash), facade and method.
std::string CreateStavelinUrl(std::string_view baseUrl, std::string_view facade, std::string_view method);

// The one error kind of the HTTPS operations. HttpErrorCode is the status of
// a refused reply, 0 when the failure came before or after the status.
struct ErrorWithStatus {
  int HttpErrorCode = 0;
  std::string Message;

  // "{HttpErrorCode:400 Message:...}"
  std::string Text() const;
  // The Text, with a non-zero HttpErrorCode as its code (see HttpStatusOf).
  utils::Error ToError() const;
};

// The status of a refused reply that `e` carries; 0 when it carries none.
int HttpStatusOf(const utils::Error& e);

// The error body of a 400 reply.
struct StavelinApiError {
  std::string Type;
  std::string Message;
};

struct Header {
  std::string Key;
  std::string Value;
};

// Sent with every call. ApiKey is the Basic password (empty user name); it
// never appears in an error text or a log line.
struct RequestParams {
  std::vector<Header> Headers;
  std::string ApiKey;
};

// Per-call headers; only "xQuembraCorrelationId" is read.
using HeaderMap = std::map<std::string, std::string>;

// Decodes a reply into the caller's record; throws utils::json::DecodeError
// (or any std::exception) when the body does not fit.
using JsonDecoder = std::function<void(const utils::json::Json&)>;

struct HttpClientOptions {
  // Whole request: waiting for a pooled connection, connecting, the
  // handshake, sending and reading the reply.
  std::chrono::milliseconds timeout{60000};
  // At most this many connections to the server at once; as many stay idle.
  int maxConnections = 100;
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body of a 200 reply; any other status fails with the ErrorWithStatus
  // error (its code the status). `body` nullptr is sent as "null", whatever
  // the method.
  utils::Result<std::string> Do(std::string_view method, const std::string& url, const utils::json::Json* body,
                                const HeaderMap* headers, const RequestParams* params);
  // Do, then decode a non-empty 200 body through `decode`. `resultType` names
  // the record in the parse error text.
  utils::Error JsonDo(std::string_view method, const std::string& url, const utils::json::Json* body,
                      const HeaderMap* headers, const RequestParams* params, const JsonDecoder& decode,
                      std::string_view resultType);

  utils::Result<std::string> Get(const std::string& url, const HeaderMap* headers, const RequestParams* params) {
    return Do("GET", url, nullptr, headers, params);
  }
  utils::Result<std::string> Post(const std::string& url, const utils::json::Json* body, const HeaderMap* headers,
                                  const RequestParams* params) {
    return Do("POST", url, body, headers, params);
  }
  utils::Error JsonGet(const std::string& url, const HeaderMap* headers, const RequestParams* params,
                       const JsonDecoder& decode, std::string_view resultType) {
    return JsonDo("GET", url, nullptr, headers, params, decode, resultType);
  }

 private:
  friend utils::Result<std::shared_ptr<HttpClient>> NewHttpClient(const X509* cert, HttpClientOptions options);
  struct Handle;
  HttpClient(std::string pin, HttpClientOptions options);
  Handle* Acquire(std::chrono::steady_clock::time_point deadline, bool& failedToCreate);
  void Release(Handle* h);

  std::string pin_;
  HttpClientOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Handle*> idle_;
  int total_ = 0;
};

// Fails with "HttpClient requires a server certificate" when cert is null.
// The certificate is read once; the caller keeps ownership.
utils::Result<std::shared_ptr<HttpClient>> NewHttpClient(const X509* cert, HttpClientOptions options = {});
utils::Result<std::shared_ptr<HttpClient>> NewHttpClient(const X509* cert, std::chrono::milliseconds timeout);

// Reads a PEM certificate file (the first certificate in it).
utils::Result<std::shared_ptr<X509>> LoadPemCertificate(const std::string& path);

}  // namespace olvaris::stavelin
