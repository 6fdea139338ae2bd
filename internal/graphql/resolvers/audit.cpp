/*
 * Turns a mutation into audit requests. MutationAuditEntries collects the root fields the
 * operation would run and passes each, with its coerced arguments, to createAddAuditEntryRequest.
 * That function picks a fixed message per field name, flattens the arguments into "name=value"
 * lines via buildStringFromMap, and trims both texts with ShortenAuditText. NewMutationAudit wraps
 * this in an operation hook. The hook ignores non-mutations and contexts without a token, and
 * catches every exception, so auditing cannot stop the operation.
 */
#include "internal/graphql/resolvers/audit.h"

#include <algorithm>

#include "internal/graphql/model/schema.h"
#include "internal/log/log.h"

namespace olvaris::graphql {

using utils::json::Json;

namespace {

// An exact, case-sensitive match on the key alone.
bool Hidden(std::string_view name) { return name == "password" || name == "__typename"; }

// The default text form of a value: texts unchanged, true/false, numbers as
// written, lists as "[a b]", maps as "map[k:v]" (sorted keys, hidden names
// left out), null as "<nil>".
void AppendValue(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::string:
      out += v.get_ref<const std::string&>();
      break;
    case Json::value_t::null:
      out += "<nil>";
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        AppendValue(e, out);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      // The key views point into `v`'s own keys and stay valid while `v` lives. Sorting makes the
      // text independent of the object's storage order: {"b":2,"a":"x"} becomes "map[a:x b:2]".
      std::vector<std::pair<std::string_view, const Json*>> items;
      for (auto it = v.begin(); it != v.end(); ++it)
        if (!Hidden(it.key())) items.emplace_back(it.key(), &it.value());
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += "map[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(' ');
        out.append(items[i].first);
        out.push_back(':');
        AppendValue(*items[i].second, out);
      }
      out.push_back(']');
      break;
    }
    default:  // booleans and numbers
      // dump gives JSON text, such as true, -42 or 1.5.
      out += v.dump();
  }
}

// A missing or non-boolean argument counts as false, so it reads as "Disabled".
bool IsTrue(const Json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string EnabledWord(bool on) { return on ? "Enabled" : "Disabled"; }

}  // namespace

void buildStringFromMap(const Json& map, std::string& out) {
  // Anything other than an object adds nothing.
  if (!map.is_object()) return;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // A nested object is recursed into with no prefix, so its keys become top-level lines. Arrays
    // go to AppendValue instead, whose map form hides the same names.
    if (it->is_object()) {
      buildStringFromMap(*it, out);
      continue;
    }
    if (Hidden(it.key())) continue;
    out += it.key();
    out.push_back('=');
    AppendValue(*it, out);
    out.push_back('\n');
  }
}

std::string ShortenAuditText(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::string tail = std::string(kAuditShortenedMark) + std::to_string(text.size()) + " bytes in all]";
  // Leaves room for the tail. If the tail alone is longer than the limit, keep is 0 and the result
  // is the tail alone, which then exceeds the limit. For example, a 40-byte text with limit 35 and
  // a 32-byte tail keeps 3 bytes: "abc" plus the tail.
  std::size_t keep = limit > tail.size() ? limit - tail.size() : 0;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  text += tail;
  return text;
}

stavelin::AddAuditEntryRequest createAddAuditEntryRequest(std::string_view fieldName, const Json& args,
                                                          const std::string& userToken) {
  // Details are built for every field but kept only where keepDetails is set. For
  // setSnapshotsLocation the path goes into the message instead.
  std::string details;
  buildStringFromMap(args, details);
  std::string message;
  bool keepDetails = false;
  if (fieldName == "triggerSync") {
    message = "Triggered CAD sync.";
  } else if (fieldName == "setCadConfig") {
    message = "Updated CAD configuration.";
    keepDetails = true;
  } else if (fieldName == "setCadEnabled") {
    message = EnabledWord(IsTrue(args, "enabled")) + " CAD integration.";
  } else if (fieldName == "setSnapshotsEnabled") {
    message = EnabledWord(IsTrue(args, "isEnabled")) + " olvaris snapshots export.";
  } else if (fieldName == "createConnectionInfo") {
    message = "Created connection file.";
    keepDetails = true;
  } else if (fieldName == "setSnapshotsLocation") {
    // The argument is a non-null text in the schema; anything else reads as
    // an empty path.
    auto it = args.find("path");
    message = "Updated olvaris snapshots export location to " +
              (it != args.end() && it->is_string() ? it->get<std::string>() : std::string()) + ".";
  } else if (fieldName == "writeXmlTemplateFile") {
    message = "Updated CAD XML template file.";
    keepDetails = true;
  } else {
    // A field not listed above uses its own name as the message and keeps all its argument lines.
    message = std::string(fieldName);
    keepDetails = true;
  }
  return stavelin::AddAuditEntryRequest{
      .PluginId = stavelin::kPluginId,
      .OccurrenceTime = stavelin::AuditTimeNow(),
      .Message = ShortenAuditText(std::move(message), kAuditMessageLimit),
      .Details = keepDetails ? ShortenAuditText(std::move(details), kAuditDetailsLimit) : std::string(),
      .UserToken = userToken,
  };
}

std::vector<stavelin::AddAuditEntryRequest> MutationAuditEntries(std::shared_ptr<const gqlengine::Schema> schema,
                                                                 const gqlengine::Operation& op,
                                                                 const std::string& userToken) {
  std::vector<stavelin::AddAuditEntryRequest> out;
  // A query or subscription yields no entries.
  if (op.Kind() != gqlengine::ast::OperationType::Mutation) return out;
  for (const auto& f : gqlengine::CollectRootFields(std::move(schema), op)) {
    // __typename changes nothing, and a field whose arguments failed to
    // coerce fails before its resolver runs.
    if (f.meta != gqlengine::CollectedField::Meta::None || f.argumentError) continue;
    out.push_back(createAddAuditEntryRequest(f.name, f.args, userToken));
  }
  return out;
}

OperationHook NewMutationAudit(AddAuditEntryFn add, std::shared_ptr<const gqlengine::Schema> schema) {
  // A null schema falls back to the process-wide one.
  if (!schema) schema = ProcessSchema();
  return [add = std::move(add), schema = std::move(schema)](const gqlengine::Operation& op,
                                                            const gqlengine::Context& ctx) {
    if (op.Kind() != gqlengine::ast::OperationType::Mutation) return;
    const std::string* token = UserTokenFrom(ctx);
    // An empty token is treated like no token: nothing is sent.
    if (!token || token->empty()) return;
    try {
      // A failed call is logged by AddAuditEntry itself; the mutation runs
      // all the same.
      for (const auto& entry : MutationAuditEntries(schema, op, *token)) (void)add(entry);
    } catch (const std::exception& e) {
      log::Error("Failed to audit mutation", utils::Error(e.what()));
    } catch (...) {
      log::Error("Failed to audit mutation", utils::Error("unknown failure"));
    }
  };
}

}  // namespace olvaris::graphql
