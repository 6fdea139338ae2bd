#pragma once
// The mutation audit: before a mutation's fields run, the Stavelin server's
// audit log gets one entry per root mutation field the operation runs, in
// order, naming the user by the request's token. Entries are built from what
// runs (the field and its coerced arguments), not from the client-chosen
// operation name, so a hand-typed or misnamed mutation is still audited
// truthfully; the web application names each mutation after its field and
// passes each argument as a variable of that name, so its entries read the
// same either way.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gqlengine/executor.h"
#include "internal/graphql/transport/handler.h"
#include "internal/stavelin/records.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

// The Stavelin call the audit makes; it logs its own failures.
using AddAuditEntryFn =
    std::function<utils::Result<stavelin::AddAuditEntryResponse>(const stavelin::AddAuditEntryRequest&)>;

// The hook for HandlerOptions::beforeExecute: for a mutation whose context
// carries a user token, sends the entries one after another and waits for
// each; queries, subscriptions and token-less requests pass untouched. Never refuses or fails the operation.
// schema: null for the process-wide one.
OperationHook NewMutationAudit(AddAuditEntryFn add, std::shared_ptr<const gqlengine::Schema> schema = nullptr);

// The entries of one operation, in execution order (no token check).
std::vector<stavelin::AddAuditEntryRequest> MutationAuditEntries(std::shared_ptr<const gqlengine::Schema> schema,
                                                                 const gqlengine::Operation& op,
                                                                 const std::string& userToken);

// An entry whose request the Stavelin server refuses as too large leaves no
// record at all, so its request stays well under 1 MiB even with every byte
// escaped six-fold in JSON: an entry's message and details are kept within
// these, a longer one cut at a whole UTF-8 character and ended with
// kAuditShortenedMark and its full length ("... [shortened, 60000000 bytes in all]").
inline constexpr std::size_t kAuditMessageLimit = std::size_t(8) << 10;
inline constexpr std::size_t kAuditDetailsLimit = std::size_t(64) << 10;
inline constexpr std::string_view kAuditShortenedMark = "... [shortened, ";

// `text` within `limit` bytes, as above; a text within it stays unchanged.
std::string ShortenAuditText(std::string text, std::size_t limit);

// One field's entry: message by field name, details from its arguments.
stavelin::AddAuditEntryRequest createAddAuditEntryRequest(std::string_view fieldName, const utils::json::Json& args,
                                                          const std::string& userToken);

// Appends "name=value\n" per entry of `map`; nested maps add their own
// lines without the outer name; "password" and "__typename" never appear,
// at any depth (lists of maps included).
void buildStringFromMap(const utils::json::Json& map, std::string& out);

}  // namespace olvaris::graphql
