#pragma once
// Each consumer's narrow view of the one Stavelin client object, built here
// where the program is put together, so that only the wiring knows the
// implementation. `impl` outlives every view.
#include <memory>

namespace olvaris::stavelin {
class StavelinImpl;
}
namespace olvaris::http {
class Administrators;
}

namespace olvaris::stavelincomponent {

// One of the views below, as NewStavelinClient<http::Administrators>(impl).
template <class Client>
std::unique_ptr<Client> NewStavelinClient(stavelin::StavelinImpl& impl);

// The administrator check of the protected routes: IsAdmin asks the server;
// each refusal becomes an audit entry, "Failed to check user permissions" or
// "User does not have admin access", whose own failure is not looked at (the
// client logs it).
template <>
std::unique_ptr<http::Administrators> NewStavelinClient(stavelin::StavelinImpl& impl);

}  // namespace olvaris::stavelincomponent
