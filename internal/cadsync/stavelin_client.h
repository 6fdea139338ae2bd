/*
 * Declares the abstract set of Stavelin calls the CAD sync code makes, so the same sync code runs
 * against the real server adapter or a test double. Results come back as utils::Result or
 * utils::Error values for the caller to check. dbClient is only an alias, so any db::Client
 * implementation can be passed where the sync code wants a database.
 */
#pragma once
// What the CAD integration uses of the Stavelin client, and the database
// client as the integration sees it.
#include <memory>
#include <string>
#include <vector>

#include "internal/db/client.h"
#include "internal/stavelin/nats_records.h"
#include "internal/stavelin/records.h"
#include "internal/stavelin/webpages.h"
#include "internal/utils/error.h"
#include "internal/utils/timefmt.h"

namespace olvaris::cadsync {

// Each call reports failure through its returned value; implementations in this project either
// forward to StavelinImpl or answer from test fields.
class stavelinClient {
 public:
  virtual ~stavelinClient() = default;
  virtual utils::Result<stavelin::AssignEventCategoryReplyV1> AssignEventCategory(
      const std::vector<stavelin::EventCategoryV1>& categories) = 0;
  virtual utils::Error CreateDatabase(const std::string& name) = 0;
  virtual utils::Result<std::vector<stavelin::Camera>> GetCameras() = 0;
  virtual utils::Result<stavelin::GetUserDataReplyV1> GetDatabaseUserData() = 0;
  // Asks for the recorded events of a single camera between start and stop.
  virtual utils::Result<stavelin::GetRecordedEventsResponse> GetRecordedEvents(const std::string& cameraId,
                                                                               const utils::Time& start,
                                                                               const utils::Time& stop) = 0;
  virtual utils::Result<std::vector<stavelin::GetWebPage>> GetWebPageList() = 0;
  virtual utils::Error RegisterWebPages(const std::vector<stavelin::WebPage>& pages) = 0;
};

using dbClient = db::Client;

}  // namespace olvaris::cadsync
