/*
 * Adapts a StavelinImpl to the stavelinClient interface so the CAD sync code can be given either
 * this or an in-memory fake. Each method hands its arguments to the same-named method of the
 * wrapped object and returns that result unchanged. The adapter holds only a reference, so the
 * StavelinImpl must outlive the client that NewStavelinClient returns.
 */
#include "internal/cadsync/stavelin_client.h"

#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::cadsync {

namespace {

// Has no state of its own, so it adds no locking, retries or conversion on top of the wrapped
// calls.
class ImplClient : public stavelinClient {
 public:
  explicit ImplClient(stavelin::StavelinImpl& impl) : impl_(impl) {}

  utils::Result<stavelin::AssignEventCategoryReplyV1> AssignEventCategory(
      const std::vector<stavelin::EventCategoryV1>& categories) override {
    return impl_.AssignEventCategory(categories);
  }
  utils::Error CreateDatabase(const std::string& name) override { return impl_.CreateDatabase(name); }
  utils::Result<std::vector<stavelin::Camera>> GetCameras() override { return impl_.GetCameras(); }
  utils::Result<stavelin::GetUserDataReplyV1> GetDatabaseUserData() override { return impl_.GetDatabaseUserData(); }
  utils::Result<stavelin::GetRecordedEventsResponse> GetRecordedEvents(const std::string& cameraId,
                                                                       const utils::Time& start,
                                                                       const utils::Time& stop) override {
    return impl_.GetRecordedEvents(cameraId, start, stop);
  }
  utils::Result<std::vector<stavelin::GetWebPage>> GetWebPageList() override { return impl_.GetWebPageList(); }
  utils::Error RegisterWebPages(const std::vector<stavelin::WebPage>& pages) override {
    return impl_.RegisterWebPages(pages);
  }

 private:
  // Not owned: destroying the adapter leaves the StavelinImpl untouched.
  stavelin::StavelinImpl& impl_;
};

}  // namespace

// The caller owns the returned adapter but keeps ownership of impl.
std::unique_ptr<stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl) {
  return std::make_unique<ImplClient>(impl);
}

}  // namespace olvaris::cadsync
