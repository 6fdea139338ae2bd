/*
 * Adapts the Stavelin requester interface to the NATS client. Header pairs are sorted by name into
 * the client's separate request arguments, and only the message text of the answer is handed back.
 */
#include "internal/stavelin/nats_adapter.h"

namespace olvaris::stavelin {

utils::Result<std::string> NatsClientRequester::Request(const std::string& subject,
                                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                                        const std::string& body, std::chrono::milliseconds timeout) {
  std::string correlationId, messageVersion, applicationInstanceId;
  nats::HeaderV2 v2;
  // Unknown names are dropped, a repeated name keeps its last value, and an absent one stays
  // empty.
  for (const auto& [k, v] : headers) {
    if (k == "correlationId") {
      correlationId = v;
    } else if (k == "messageVersion") {
      messageVersion = v;
    } else if (k == "applicationInstanceId") {
      applicationInstanceId = v;
    } else if (k == "headerVersion") {
      v2.HeaderVersion = v;
    } else if (k == "messageId") {
      v2.MessageId = v;
    }
  }
  auto answer = client_.Request(subject, body, correlationId, messageVersion, applicationInstanceId, v2, timeout);
  // The client's error is passed on unchanged.
  if (!answer) return answer.error();
  return answer->Message;
}

}  // namespace olvaris::stavelin
