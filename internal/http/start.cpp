/*
 * Builds the HTTPS server's route table and runs the server as a task. Open routes serve the
 * embedded tree's files and pages, while protected routes wrap their handler in authentication and
 * then rate limiting, all sharing one client table. `neutral` adapts handlers written against the
 * framework-neutral request and reply types from other packages. `Start` loads the TLS config,
 * binds the maintenance callbacks to the snapshot and CAD managers, starts the rate-limit sweep,
 * and then listens and serves until its stop token fires.
 */
#include <boost/beast/http/status.hpp>

#include "internal/cad/http_handlers.h"
#include "internal/cadsync/manager.h"
#include "internal/env/env.h"
#include "internal/http/http.h"
#include "internal/http/ratelimit.h"
#include "internal/http/server.h"
#include "internal/http/tls.h"
#include "internal/log/log.h"
#include "internal/snapshots/handler.h"
#include "internal/snapshots/manager.h"
#include "internal/stavelin/stavelin_impl.h"

namespace olvaris::http {

namespace bhttp = beast::http;

namespace {

// A framework-neutral handler of another package as a route handler.
HandlerPtr neutral(utils::HttpHandler h) {
  // Every header field is copied in order, duplicates included, because the neutral request keeps
  // headers as a list of name/value pairs.
  return HandlerFunc([h = std::move(h)](const Request& req, RequestContext&) {
    utils::HttpRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    for (const auto& f : req) in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    in.body = req.body();
    utils::HttpReply out = h(in);
    // The neutral reply's integer status is cast straight to a beast status. The content type is
    // only set when the reply names one.
    Response res = MakeResponse(req, static_cast<bhttp::status>(out.status));
    if (!out.contentType.empty()) res.set(bhttp::field::content_type, out.contentType);
    res.body() = std::move(out.body);
    return res;
  });
}

HandlerPtr notFoundHandler() {
  // Used when no GraphQL handler is given, so the route still exists and answers 404 behind the
  // same authentication and rate limiting.
  return HandlerFunc([](const Request& req, RequestContext&) { return PlainError(req, bhttp::status::not_found); });
}

}  // namespace

Router Routes(const Tree& tree, std::shared_ptr<stavelinClient> client, HandlerPtr graphql,
              const Maintenance& maintenance, ClientTable& clients) {
  Router r;
  auto open = [&](std::string path, HandlerPtr h) {
    // Open routes pass false in the Route's flag and protected ones pass true. Open routes always
    // use the default body limit.
    r.Handle(std::move(path), Route{std::move(h), false, kBodyLimit});
  };
  // Each protected route has its own pair of wrappers; all share one client table.
  auto protect = [&](std::string path, HandlerPtr h, std::size_t bodyLimit) {
    // The rate limiter wraps the authenticated handler, not the other way round.
    r.Handle(std::move(path),
             Route{rateLimitMiddleware(authMiddleware(client, std::move(h)), clients), true, bodyLimit});
  };
  open("/", FileServer(tree));
  // These four paths answer with the tree's index page instead of a file lookup.
  for (const char* route : {"/connection-file", "/snapshots", "/cad-recordings", "/cad-settings"})
    open(route, IndexPage(tree));
  // GraphQL gets its own body limit, unlike the other protected routes.
  protect("/api/graphql", graphql ? graphql : notFoundHandler(), kGraphqlBodyLimit);
  open("/api/playground", PlaygroundPage(tree));
  protect("/snapshots-clear-config", neutral(snapshots::ClearConfigHandler(maintenance.stopSnapshots)), kBodyLimit);
  protect("/cad-clear-config", neutral(cad::ClearConfigHandler(maintenance.restartCad)), kBodyLimit);
  protect("/cad-set-config", neutral(cad::SetConfigHandler(maintenance.restartCad)), kBodyLimit);
  protect("/cad-get-config", neutral(cad::GetConfigHandler(maintenance.cadConfig)), kBodyLimit);
  return r;
}

void Start(tasks::TaskGroup& tasks, stavelin::StavelinImpl& stavelin, snapshots::Manager& snapshotManager,
           cadsync::Manager& cadManager, HandlerPtr graphql) {
  tasks.Go(
      [&tasks, &stavelin, &snapshotManager, &cadManager, graphql = std::move(graphql)](std::stop_token stop) mutable {
        auto tls = getTlsConfig();
        // Without a TLS config the server cannot be built, so startup ends here.
        if (!tls) log::Fatal("unable to get tls config", tls.error());

        // The callbacks capture the managers by reference, so the managers must outlive this task.
        Maintenance m{
            .stopSnapshots = [&snapshotManager] { snapshotManager.Stop(); },
            .cadConfig = [&cadManager] { return cadManager.GetConfig(); },
            .restartCad = [&cadManager](const cad::ConfigCad& c) { return cadManager.Restart(c); },
        };
        Router routes = Routes(Tree::Embedded(), NewStavelinClient(stavelin), std::move(graphql), m);

        // The sweep runs as a sibling task in the same group and gets its own stop token.
        tasks.Go([](std::stop_token sweepStop) { resetClientsRateLimit(std::move(sweepStop)); });

        ServerOptions options;
        options.address = env::ServerAddress();
        Server server(std::move(routes), *tls, options);
        // When stop is requested, this stops the server so that the blocking Serve below returns.
        // If stop was already requested, the callback runs at once.
        std::stop_callback onStop(stop, [&server] { server.Stop(); });
        log::Info("starting webserver", "address", options.address);
        utils::Error err = server.Listen();
        // Serve only runs when Listen succeeded, so err holds whichever step failed.
        if (!err) err = server.Serve();
        // A return caused by a requested stop is a normal shutdown, not a startup failure.
        if (stop.stop_requested()) return;
        log::Fatal("failed to start webserver", err);
      });
}

}  // namespace olvaris::http
