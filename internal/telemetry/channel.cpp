/*
 * Batches telemetry envelopes and posts each batch as a JSON array over HTTPS from one background
 * task. Send queues items, while Flush, Close and the destructor wake that task. Run takes up to
 * maxBatchSize items once the batch is full, flushed or due, or once the channel is closing. It
 * transmits them without holding the lock and puts retryable items back at the front of the queue.
 * Close lets retries go on until its deadline, and WaitClosed reports when Run has ended.
 */
#include "internal/telemetry/channel.h"

#include <curl/curl.h>

namespace olvaris::telemetry {

namespace {

// libcurl write callback. Returning size * n tells curl that the whole chunk was taken.
size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Only these statuses mean "try later". Any other status that is not 200 or 206 drops the batch.
bool Retryable(long status) { return status == 408 || status == 429 || status == 500 || status == 503; }

}  // namespace

Channel::Channel(ChannelConfig config) : config_(std::move(config)) {
  // A size of 0 would let no item into a batch, so it is raised to 1.
  if (config_.maxBatchSize == 0) config_.maxBatchSize = 1;
  static std::once_flag once;
  // curl_global_init runs once per process, before any easy handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  tasks_.Go([this](std::stop_token) { Run(); });
}

Channel::~Channel() {
  {
    // Going away: what is still queued is dropped.
    std::lock_guard lk(mu_);
    closing_ = true;
    // A deadline of now makes Run stop at its next check even with items still queued.
    closeDeadline_ = std::chrono::steady_clock::now();
  }
  cv_.notify_all();
  // Waits for Run to end, because Run uses this object's members.
  tasks_.Wait();
}

void Channel::Send(utils::json::Json envelope) {
  {
    std::lock_guard lk(mu_);
    if (closing_) return;
    // The interval is counted from the first item put into an empty queue, so that item waits at
    // most maxBatchInterval.
    if (queue_.empty()) batchDue_ = std::chrono::steady_clock::now() + config_.maxBatchInterval;
    queue_.push_back(Item{std::move(envelope), 0});
  }
  cv_.notify_all();
}

void Channel::Flush() {
  {
    std::lock_guard lk(mu_);
    flush_ = true;
  }
  cv_.notify_all();
}

void Channel::Close(std::chrono::milliseconds retryTimeout) {
  {
    std::lock_guard lk(mu_);
    // A second Close is ignored and keeps the first deadline.
    if (closing_) return;
    closing_ = true;
    closeDeadline_ = std::chrono::steady_clock::now() + retryTimeout;
  }
  cv_.notify_all();
}

bool Channel::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return doneCv_.wait_for(lk, timeout, [&] { return done_; });
}

void Channel::Run() {
  std::unique_lock lk(mu_);
  auto ready = [&] {
    return closing_ || (!queue_.empty() && (flush_ || queue_.size() >= config_.maxBatchSize ||
                                            std::chrono::steady_clock::now() >= batchDue_));
  };
  for (;;) {
    while (!ready()) {
      // With an empty queue only a notification can make it ready. Otherwise it also wakes at
      // batchDue.
      if (queue_.empty())
        cv_.wait(lk);
      else
        cv_.wait_until(lk, batchDue_);
    }
    const auto now = std::chrono::steady_clock::now();
    // While closing, Run keeps sending until the queue is empty or the close deadline has passed.
    if (closing_ && (queue_.empty() || now >= closeDeadline_)) break;

    std::deque<Item> batch;
    while (!queue_.empty() && batch.size() < config_.maxBatchSize) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // The flush flag is cleared only once the queue is drained. For example, a flush of 25 items
    // with a batch size of 10 sends three batches back to back.
    if (queue_.empty()) flush_ = false;
    auto timeout = config_.requestTimeout;
    if (closing_) {
      // The request timeout is capped by the time left before the close deadline. It is kept at
      // 1ms or more because a libcurl timeout of 0 means no timeout at all.
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(closeDeadline_ - now));
      if (timeout.count() <= 0) timeout = std::chrono::milliseconds(1);
    }
    // The lock is released during the transmission so that Send is not blocked by network time.
    lk.unlock();
    std::deque<Item> again = Transmit(std::move(batch), timeout);
    lk.lock();

    std::size_t kept = 0;
    // Walking backwards while pushing to the front keeps the returned items in their original
    // order, ahead of newer items.
    for (auto it = again.rbegin(); it != again.rend(); ++it) {
      // Attempts are counted only when not closing. For example, with maxAttempts 3, an item
      // failing for the third time reaches 3 and is dropped.
      if (!closing_ && ++it->attempts >= config_.maxAttempts) continue;  // given up on
      queue_.push_front(std::move(*it));
      ++kept;
    }
    if (kept > 0) {
      // Back off before the next try; while closing, only briefly.
      const auto pause = closing_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
      const auto until = std::chrono::steady_clock::now() + pause;
      // The pause ends early only once closing and past the close deadline. Setting batchDue to
      // now then makes the put-back items due at once.
      cv_.wait_until(lk, until, [&] { return closing_ && std::chrono::steady_clock::now() >= closeDeadline_; });
      batchDue_ = std::chrono::steady_clock::now();
    }
  }
  done_ = true;
  doneCv_.notify_all();
}

std::deque<Channel::Item> Channel::Transmit(std::deque<Item> batch, std::chrono::milliseconds timeout) {
  utils::json::Json body = utils::json::Json::array();
  for (const auto& i : batch) body.push_back(i.envelope);
  const std::string payload = utils::json::Write(body);

  CURL* c = curl_easy_init();
  // Without a curl handle nothing was sent, so the whole batch is returned for another try.
  if (!c) return batch;
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty "Expect:" header stops curl from waiting for a 100-continue reply before sending the
  // body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, config_.endpointUrl.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so payload must outlive curl_easy_perform, which it does as
  // a local.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // NOSIGNAL keeps libcurl's timeouts from using signals, which matters in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The public service is checked like any web site: chain, name and dates.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config_.caFile.c_str());
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);

  if (rc != CURLE_OK) return batch;  // not delivered: all again
  if (status == 200) return {};
  if (Retryable(status)) return batch;
  // Only refused items with an in-range index and a retryable statusCode are returned. For
  // example, in a batch of 3, the errors {index 1, 429} and {index 5, 429} give back only item 1.
  if (status == 206) {
    // Partly accepted: the reply lists the refused items by index.
    std::deque<Item> again;
    auto parsed = utils::json::Parse(reply);
    if (parsed.ok() && parsed->is_object() && parsed->contains("errors") && (*parsed)["errors"].is_array()) {
      for (const auto& e : (*parsed)["errors"]) {
        if (!e.is_object() || !e.contains("index") || !e["index"].is_number_integer()) continue;
        const auto index = e["index"].get<long long>();
        const long code =
            e.contains("statusCode") && e["statusCode"].is_number_integer() ? e["statusCode"].get<long>() : 0;
        if (index >= 0 && static_cast<std::size_t>(index) < batch.size() && Retryable(code))
          again.push_back(batch[static_cast<std::size_t>(index)]);
      }
    }
    return again;
  }
  return {};  // refused for good (bad key, bad items)
}

}  // namespace olvaris::telemetry
