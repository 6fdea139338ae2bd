#pragma once
// What the Stavelin client needs of the NATS client: one request, one answer.
// Kept minimal so the NATS package can implement it without knowing this one.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::stavelin {

class NatsRequester {
 public:
  virtual ~NatsRequester() = default;
  // Publishes `body` on `subject` with the header fields in order and waits at
  // most `timeout` for the answer, whose payload it returns.
  virtual utils::Result<std::string> Request(const std::string& subject,
                                             const std::vector<std::pair<std::string, std::string>>& headers,
                                             const std::string& body, std::chrono::milliseconds timeout) = 0;
};

}  // namespace olvaris::stavelin
