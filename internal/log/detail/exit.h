#pragma once
// How Fatal ends the process, for the tests of the fatal path.
namespace olvaris::log::detail {

// Tests of the fatal path replace the exit. A replacement leaves by
// throwing; when it returns, the process still ends (std::_Exit(1): no
// static destructors while other threads run).
using ExitFn = void (*)(int);
void SetExitForTesting(ExitFn fn);

}  // namespace olvaris::log::detail
