#pragma once
// One request and one answer over the Stavelin server's NATS broker with the
// component's headers.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/stavelin/nats_requester.h"
#include "internal/stavelin/records.h"
#include "internal/utils/encoding.h"
#include "internal/utils/json.h"

namespace olvaris::stavelin {

inline constexpr std::chrono::milliseconds kNatsRequestTimeout{5000};

// A fresh correlation id: a random UUID without its hyphens (32 lower-case
// hexadecimal digits).
std::string createCorrelationId();

// The header fields of one request, in order; "headerVersion" and
// "messageId" only for header version "2.0.0".
std::vector<std::pair<std::string, std::string>> NatsRequestHeaders(const std::string& correlationId,
                                                                    const std::string& messageId,
                                                                    const std::string& messageVersion,
                                                                    const std::string& headerVersion);

// Sends `request` (or "{}" without one) and decodes the answer's payload into
// a Reply. With `decodeFailure` set, a reply that does not decode fails with
// that fixed text instead of the decoder's, which may quote the payload
// (replies carrying credentials).
template <class Reply>
utils::Result<Reply> sendRequest(NatsRequester* client, const std::string& subject, const std::string& messageId,
                                 const std::string& messageVersion, const std::string& headerVersion,
                                 const utils::json::Json* request, const char* decodeFailure = nullptr) {
  if (client == nullptr) return utils::Error("nats client not configured");
  const std::string body = request != nullptr ? utils::json::Write(*request) : std::string("{}");
  const auto headers = NatsRequestHeaders(createCorrelationId(), messageId, messageVersion, headerVersion);
  auto answer = client->Request(subject, headers, body, kNatsRequestTimeout);
  if (!answer) return answer.error();
  auto parsed = utils::json::Parse(*answer);
  if (!parsed) return utils::Error(decodeFailure != nullptr ? decodeFailure : parsed.error().message());
  Reply reply{};
  try {
    FromJson(*parsed, reply);
  } catch (const utils::json::DecodeError& e) {
    return utils::Error(decodeFailure != nullptr ? decodeFailure : e.what());
  }
  return reply;
}

}  // namespace olvaris::stavelin
