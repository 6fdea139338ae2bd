// Every fragment is used and none is spread within itself.
#include <map>
#include <set>

#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

// The first pass finds every fragment reachable from some operation by following spreads from
// owner to owner. The second looks for spread cycles among all unique fragments, used or not.
void CheckFragmentUse(ValidationContext& ctx) {
  std::set<std::string_view> used;
  std::vector<std::string_view> work;
  for (const auto& o : ctx.operationOwners)
    for (auto s : o.spreads) work.push_back(s);
  while (!work.empty()) {
    auto n = work.back();
    work.pop_back();
    // The set insert makes each name expand once, so cycles cannot loop here. Names without a
    // definition are inserted too, but have no owner to expand.
    if (!used.insert(n).second) continue;
    auto it = ctx.fragmentOwners.find(n);
    if (it != ctx.fragmentOwners.end())
      for (auto s : it->second.spreads) work.push_back(s);
  }
  // The report follows the document order of the unique fragments.
  for (const auto* f : ctx.fragmentOrder)
    if (!used.count(f->name)) ctx.Err(f->pos, "Fragment " + Quoted(f->name) + " is never used.");
  // Cycles: depth-first search with the spread path on an explicit stack
  // (a legal chain of thousands of fragments must not exhaust the thread's).
  std::map<std::string_view, int> state;  // 1 on the path, 2 done
  // One step of the depth-first search. next indexes the next spread to follow, and spreads is
  // null when the name has no owner.
  struct Frame {
    std::string_view name;
    const std::vector<std::string_view>* spreads;
    std::size_t next;
  };
  std::vector<Frame> path;
  // Marks the name as on the current path and pushes its frame. Every name on the stack has state
  // 1.
  auto enter = [&](std::string_view n) {
    state[n] = 1;
    auto it = ctx.fragmentOwners.find(n);
    path.push_back({n, it != ctx.fragmentOwners.end() ? &it->second.spreads : nullptr, 0});
  };
  for (const auto* f : ctx.fragmentOrder) {
    // A fragment already finished by an earlier search is not searched again.
    if (state[f->name] != 0) continue;
    enter(f->name);
    while (!path.empty()) {
      Frame& top = path.back();
      // A frame with no spreads left is done. It is marked 2 so later searches skip it.
      if (!top.spreads || top.next == top.spreads->size()) {
        state[top.name] = 2;
        path.pop_back();
        continue;
      }
      std::string_view s = (*top.spreads)[top.next++];
      // Spreads of unknown fragments are skipped; CheckFragmentSpread reports them.
      if (!ctx.prepared.fragments.count(s)) continue;
      int& st = state[s];
      if (st == 0) {
        enter(s);
      } else if (st == 1) {
        ctx.hasCycle = true;
        std::string via;
        bool on = false;
        for (const auto& x : path) {
          if (x.name == s) {
            on = true;
            continue;
          }
          if (on) via += (via.empty() ? " via " : ", ") + Quoted(x.name);
        }
        // The error is placed at the definition of the fragment that is spread. Each closing
        // spread found is reported.
        ctx.Err(ctx.prepared.fragments[s]->pos, "Cannot spread fragment " + Quoted(s) + " within itself" + via + ".");
      }
    }
  }
}

}  // namespace olvaris::gqlengine::validation
