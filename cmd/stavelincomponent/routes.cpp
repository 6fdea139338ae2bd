/*
 * Builds the component's route table and runs the HTTPS server on a task. Routes registers each
 * open route with kBodyLimit (1 MiB) and wraps each protected route first in the administrator
 * check and then, outermost, in the rate limiter; all protected routes share one client table, and
 * only "/api/graphql" gets the GraphQL body limit. StartWebServer builds the table inside a task
 * of the group, binds the maintenance operations to the two managers by reference, and serves
 * until the group's stop token stops the server; any other end of serving is fatal.
 */
#include "cmd/stavelincomponent/routes.h"

#include <boost/beast/http/status.hpp>

#include "internal/cad/http_handlers.h"
#include "internal/cadsync/manager.h"
#include "internal/env/env.h"
#include "internal/graphql/transport/handler.h"
#include "internal/http/server.h"
#include "internal/http/tls.h"
#include "internal/log/log.h"
#include "internal/snapshots/handler.h"
#include "internal/snapshots/manager.h"

namespace olvaris::stavelincomponent {

namespace bhttp = boost::beast::http;

namespace {

// Answers every request with a plain 404; "/api/graphql" uses it when no GraphQL handler is given,
// after the protection wrappers have run.
http::HandlerPtr NotFoundHandler() {
  return http::HandlerFunc(
      [](const http::Request& req, http::RequestContext&) { return http::PlainError(req, bhttp::status::not_found); });
}

}  // namespace

http::Router Routes(const http::Tree& tree, std::shared_ptr<http::Administrators> admins, http::HandlerPtr graphql,
                    const Maintenance& maintenance, http::ClientTable& clients) {
  http::Router r;
  auto open = [&](std::string path, http::HandlerPtr h) {
    r.Handle(std::move(path), http::Route{std::move(h), false, kBodyLimit});
  };
  // Each protected route has its own pair of wrappers; all share one client table.
  auto protect = [&](std::string path, http::HandlerPtr h, std::size_t bodyLimit) {
    r.Handle(
        std::move(path),
        http::Route{http::rateLimitMiddleware(http::authMiddleware(admins, std::move(h)), clients), true, bodyLimit});
  };
  open("/", http::FileServer(tree));
  // These client-side routes serve the embedded index page for the exact path and any method; with
  // a trailing slash the request falls through to the file server instead.
  for (const char* route : {"/connection-file", "/snapshots", "/cad-recordings", "/cad-settings"})
    open(route, http::IndexPage(tree));
  protect("/api/graphql", graphql ? graphql : NotFoundHandler(), graphql::kRequestBodyLimit);
  open("/api/playground", http::PlaygroundPage(tree));
  protect("/snapshots-clear-config", http::NeutralHandler(snapshots::ClearConfigHandler(maintenance.stopSnapshots)),
          kBodyLimit);
  protect("/cad-clear-config", http::NeutralHandler(cad::ClearConfigHandler(maintenance.restartCad)), kBodyLimit);
  protect("/cad-set-config", http::NeutralHandler(cad::SetConfigHandler(maintenance.restartCad)), kBodyLimit);
  protect("/cad-get-config", http::NeutralHandler(cad::GetConfigHandler(maintenance.cadConfig)), kBodyLimit);
  return r;
}

void StartWebServer(tasks::TaskGroup& tasks, std::shared_ptr<http::Administrators> admins,
                    snapshots::Manager& snapshotManager, cadsync::Manager& cadManager, http::HandlerPtr graphql) {
  tasks.Go([&tasks, admins = std::move(admins), &snapshotManager, &cadManager,
            graphql = std::move(graphql)](std::stop_token stop) mutable {
    auto tls = http::getTlsConfig();
    if (!tls) log::Fatal("unable to get tls config", tls.error());

    Maintenance m{
        .stopSnapshots = [&snapshotManager] { snapshotManager.Stop(); },
        .cadConfig = [&cadManager] { return cadManager.GetConfig(); },
        .restartCad = [&cadManager](const cad::ConfigCad& c) { return cadManager.Restart(c); },
    };
    // The client table is left out here, so the default http::Clients() table is used.
    http::Router routes = Routes(http::Tree::Embedded(), std::move(admins), std::move(graphql), m);

    tasks.Go([](std::stop_token sweepStop) { http::resetClientsRateLimit(std::move(sweepStop)); });

    http::ServerOptions options;
    options.address = env::ServerAddress();
    http::Server server(std::move(routes), *tls, options);
    // A stop request on the group stops the server, so that Serve returns and the task can end.
    std::stop_callback onStop(stop, [&server] { server.Stop(); });
    log::Info("starting webserver", "address", options.address);
    utils::Error err = server.Listen();
    if (!err) err = server.Serve();
    // A return after a stop request is the normal end; only an end without one reaches the fatal
    // log, with the error from Listen or Serve.
    if (stop.stop_requested()) return;
    log::Fatal("failed to start webserver", err);
  });
}

}  // namespace olvaris::stavelincomponent
