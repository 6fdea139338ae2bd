#pragma once
// The NATS client as the Stavelin client's requester.
#include "internal/nats/nats.h"
#include "internal/stavelin/nats_requester.h"

namespace olvaris::stavelin {

class NatsClientRequester : public NatsRequester {
 public:
  explicit NatsClientRequester(nats::Client& client) : client_(client) {}

  // Maps the header fields onto the client's request; "headerVersion" and
  // "messageId" reach the wire only for header version "2.0.0".
  utils::Result<std::string> Request(const std::string& subject,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     const std::string& body, std::chrono::milliseconds timeout) override;

 private:
  nats::Client& client_;
};

}  // namespace olvaris::stavelin
