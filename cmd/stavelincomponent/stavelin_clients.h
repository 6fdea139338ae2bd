#pragma once
// Each consumer's narrow view of the one Stavelin client object, built here
// where the program is put together, so that only the wiring knows the
// implementation. `impl` outlives every view.
#include <memory>

namespace olvaris::stavelin {
class StavelinImpl;
}
namespace olvaris::cadsync {
class stavelinClient;
}
namespace olvaris::graphql {
class stavelinClient;
}
namespace olvaris::http {
class Administrators;
}
namespace olvaris::snapshots {
class stavelinClient;
}
namespace olvaris::telemetry {
class stavelinClient;
}

namespace olvaris::stavelincomponent {

// One of the views below, as NewStavelinClient<cadsync::stavelinClient>(impl).
template <class Client>
std::unique_ptr<Client> NewStavelinClient(stavelin::StavelinImpl& impl);

// The CAD manager, sync run and matcher.
template <>
std::unique_ptr<cadsync::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl);

// The connection-file and system resolvers.
template <>
std::unique_ptr<graphql::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl);

// The administrator check of the protected routes: IsAdmin asks the server;
// each refusal becomes an audit entry, "Failed to check user permissions" or
// "User does not have admin access", whose own failure is not looked at (the
// client logs it).
template <>
std::unique_ptr<http::Administrators> NewStavelinClient(stavelin::StavelinImpl& impl);

// The snapshot export.
template <>
std::unique_ptr<snapshots::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl);

// The telemetry client; with the logger holding it, `impl` lives as long as
// the process.
template <>
std::unique_ptr<telemetry::stavelinClient> NewStavelinClient(stavelin::StavelinImpl& impl);

}  // namespace olvaris::stavelincomponent
