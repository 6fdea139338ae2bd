#pragma once
// The component's HTTPS server: the embedded web application, the GraphQL
// endpoint and the maintenance routes of the CAD integration and the
// snapshot export, the protected ones behind the rate limiter and the
// administrator check.
#include <cstddef>
#include <functional>
#include <memory>

#include "internal/cad/config.h"
#include "internal/utils/error.h"
#include "internal/tasks/taskgroup.h"

#include "internal/http/auth.h"
#include "internal/http/handler.h"
#include "internal/http/ratelimit.h"
#include "internal/http/router.h"
#include "internal/http/tree.h"

namespace olvaris::cadsync {
class Manager;
}  // namespace olvaris::cadsync
namespace olvaris::snapshots {
class Manager;
}
namespace olvaris::stavelin {
class StavelinImpl;
}

namespace olvaris::http {

// Bodies of "/api/graphql" may carry an XML template upload; the other
// routes take small bodies only.
inline constexpr std::size_t kGraphqlBodyLimit = 64u << 20;
inline constexpr std::size_t kBodyLimit = 1u << 20;

// The operations of the two managers that the maintenance routes call.
struct Maintenance {
  std::function<void()> stopSnapshots;                                   // snapshot Manager::Stop
  std::function<cad::ConfigCad()> cadConfig;                             // cad Manager::GetConfig
  std::function<utils::Result<bool>(const cad::ConfigCad&)> restartCad;  // cad Manager::Restart
};

// The whole route table. `graphql` serves "/api/graphql" (null: a handler
// that answers 404 until the GraphQL endpoint is built in).
Router Routes(const Tree& tree, std::shared_ptr<stavelinClient> client, HandlerPtr graphql,
              const Maintenance& maintenance, ClientTable& clients = Clients());

// Sets everything up and serves at the component's address on a task of
// `tasks`, with the rate limiter's cleanup task beside it, until the group
// is stopped; a failure ends the process (fatal "unable to get tls config"
// or "failed to start webserver"). The server holds the only reference to
// `graphql` it needs, so the endpoint goes with the server. The client
// object and the managers outlive the group's tasks.
void Start(tasks::TaskGroup& tasks, stavelin::StavelinImpl& stavelin, snapshots::Manager& snapshotManager,
           cadsync::Manager& cadManager, HandlerPtr graphql);

}  // namespace olvaris::http
