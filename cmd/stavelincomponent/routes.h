#pragma once
// The component's HTTPS server: the embedded web application, the GraphQL
// endpoint and the maintenance routes of the CAD integration and the
// snapshot export, the protected ones behind the rate limiter and the
// administrator check.
#include <cstddef>
#include <functional>
#include <memory>

#include "internal/cad/config.h"
#include "internal/http/auth.h"
#include "internal/http/handler.h"
#include "internal/http/ratelimit.h"
#include "internal/http/router.h"
#include "internal/http/tree.h"
#include "internal/tasks/taskgroup.h"
#include "internal/utils/error.h"

namespace olvaris::cadsync {
class Manager;
}  // namespace olvaris::cadsync
namespace olvaris::snapshots {
class Manager;
}

namespace olvaris::stavelincomponent {

// The routes but "/api/graphql" take small bodies only.
inline constexpr std::size_t kBodyLimit = 1u << 20;

// The operations of the two managers that the maintenance routes call.
struct Maintenance {
  std::function<void()> stopSnapshots;                                   // snapshot Manager::Stop
  std::function<cad::ConfigCad()> cadConfig;                             // cad Manager::GetConfig
  std::function<utils::Result<bool>(const cad::ConfigCad&)> restartCad;  // cad Manager::Restart
};

// The whole route table. `graphql` serves "/api/graphql" (null: a handler
// that answers 404 until the GraphQL endpoint is built in).
http::Router Routes(const http::Tree& tree, std::shared_ptr<http::Administrators> admins, http::HandlerPtr graphql,
                    const Maintenance& maintenance, http::ClientTable& clients = http::Clients());

// Sets everything up and serves at the component's address on a task of
// `tasks`, with the rate limiter's cleanup task beside it, until the group
// is stopped; a failure ends the process (fatal "unable to get tls config"
// or "failed to start webserver"). The server holds the only reference to
// `graphql` it needs, so the endpoint goes with the server. The managers
// outlive the group's tasks.
void StartWebServer(tasks::TaskGroup& tasks, std::shared_ptr<http::Administrators> admins,
                    snapshots::Manager& snapshotManager, cadsync::Manager& cadManager, http::HandlerPtr graphql);

}  // namespace olvaris::stavelincomponent
