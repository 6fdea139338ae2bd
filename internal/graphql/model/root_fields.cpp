// The root fields: each decodes its arguments, asks the resolver root for the
// matching resolver and completes the answer by the field's type. How the
// roots run their fields (Query concurrently, Mutation one after another,
// Subscription as exactly one stream) is the executor's; errors, nulls and
// failures follow from the field types there.
#include <utility>

#include "internal/gqlengine/bind.h"
#include "internal/graphql/model/arguments.h"
#include "internal/graphql/model/convert.h"
#include "internal/graphql/model/resolvers.h"

namespace olvaris::graphql {

namespace {

using gqlengine::Bindings;
using gqlengine::FieldContext;
using gqlengine::Marshal;
using gqlengine::Resolved;

// Binds type.field to fn(fc) -> Result<V>; the binding is checked against
// the field's type when the executable schema is built.
template <class V, class F>
void Bind(Bindings& b, const char* type, const char* field, F fn) {
  b.Field(
      type, field,
      [fn = std::move(fn)](const void*, FieldContext& fc) -> Resolved {
        Result<V> r = fn(fc);
        if (!r.ok()) return Resolved::Errors(r.errors());
        return gqlengine::bind_detail::FromReturned(std::move(r.value()));
      },
      &Marshal<V>::Fits, Marshal<V>::Describe());
}

// The resolver is called only when every argument decoded; a decoding error
// fails the field at the argument's path.
template <class V, class Args, class Parse, class Call>
void BindWithArgs(Bindings& b, const char* type, const char* field, Parse parse, Call call) {
  Bind<V>(b, type, field, [parse, call = std::move(call)](FieldContext& fc) -> Result<V> {
    Result<Args> args = parse(fc.GetPath(), fc.Args());
    if (!args.ok()) return args.error();
    return call(fc, *args);
  });
}

// A root field's answer: an empty one is null (and, for a non-null field,
// the non-null error).
template <class T>
using Answer = std::optional<T>;

void BindQuery(Bindings& b, const std::shared_ptr<ResolverRoot>& root) {
  const char* q = "Query";
  Bind<std::optional<bool>>(b, q, "empty", [root](FieldContext& fc) { return root->Query().Empty(fc); });
  Bind<Answer<CadConfigResponse>>(b, q, "cadConfig", [root](FieldContext& fc) { return root->Query().CadConfig(fc); });
  Bind<Answer<CsvHeadersResponse>>(b, q, "csvHeaders",
                                   [root](FieldContext& fc) { return root->Query().CSVHeaders(fc); });
  Bind<Answer<XmlElementsResponse>>(b, q, "xmlElements",
                                    [root](FieldContext& fc) { return root->Query().XMLElements(fc); });
  Bind<Answer<CadRecordingsWebpageIdResponse>>(
      b, q, "cadRecordingsWebpageId", [root](FieldContext& fc) { return root->Query().CadRecordingsWebpageID(fc); });
  Bind<Answer<SystemInfo>>(b, q, "systemInfo", [root](FieldContext& fc) { return root->Query().SystemInfo(fc); });
  Bind<bool>(b, q, "hasExistingConnectionInfo",
             [root](FieldContext& fc) { return root->Query().HasExistingConnectionInfo(fc); });
  Bind<std::optional<Time>>(b, q, "certificateExpiration",
                            [root](FieldContext& fc) { return root->Query().CertificateExpiration(fc); });
  Bind<Answer<SnapshotsConfig>>(b, q, "snapshotsConfig",
                                [root](FieldContext& fc) { return root->Query().SnapshotsConfig(fc); });
}

void BindMutation(Bindings& b, const std::shared_ptr<ResolverRoot>& root) {
  const char* m = "Mutation";
  Bind<std::optional<bool>>(b, m, "empty", [root](FieldContext& fc) { return root->Mutation().Empty(fc); });
  BindWithArgs<Answer<SetCadConfigResponse>, SetCadConfigArgs>(
      b, m, "setCadConfig", ParseSetCadConfigArgs,
      [root](FieldContext& fc, const SetCadConfigArgs& a) { return root->Mutation().SetCadConfig(fc, a.config); });
  BindWithArgs<Answer<SetCadEnabledResponse>, SetCadEnabledArgs>(
      b, m, "setCadEnabled", ParseSetCadEnabledArgs,
      [root](FieldContext& fc, const SetCadEnabledArgs& a) { return root->Mutation().SetCadEnabled(fc, a.enabled); });
  Bind<Answer<TriggerSyncResponse>>(b, m, "triggerSync",
                                    [root](FieldContext& fc) { return root->Mutation().TriggerSync(fc); });
  BindWithArgs<Answer<WriteXmlTemplateFileResponse>, WriteXmlTemplateFileArgs>(
      b, m, "writeXmlTemplateFile", ParseWriteXmlTemplateFileArgs,
      [root](FieldContext& fc, const WriteXmlTemplateFileArgs& a) {
        return root->Mutation().WriteXMLTemplateFile(fc, a.content);
      });
  BindWithArgs<Answer<CreateConnectionInfoResponse>, CreateConnectionInfoArgs>(
      b, m, "createConnectionInfo", ParseCreateConnectionInfoArgs,
      [root](FieldContext& fc, const CreateConnectionInfoArgs& a) {
        return root->Mutation().CreateConnectionInfo(fc, a.input);
      });
  BindWithArgs<Answer<SetSnapshotsLocationResponse>, SetSnapshotsLocationArgs>(
      b, m, "setSnapshotsLocation", ParseSetSnapshotsLocationArgs,
      [root](FieldContext& fc, const SetSnapshotsLocationArgs& a) {
        return root->Mutation().SetSnapshotsLocation(fc, a.path);
      });
  BindWithArgs<Answer<SetSnapshotsEnabledResponse>, SetSnapshotsEnabledArgs>(
      b, m, "setSnapshotsEnabled", ParseSetSnapshotsEnabledArgs,
      [root](FieldContext& fc, const SetSnapshotsEnabledArgs& a) {
        return root->Mutation().SetSnapshotsEnabled(fc, a.isEnabled);
      });
}

void BindSubscription(Bindings& b, const std::shared_ptr<ResolverRoot>& root) {
  const char* s = "Subscription";
  Bind<EventQueue<SyncStatusResponse>>(b, s, "syncStatus",
                                       [root](FieldContext& fc) { return root->Subscription().SyncStatus(fc); });
  BindWithArgs<EventQueue<std::shared_ptr<CadRecordingsResponse>>, CadRecordingsArgs>(
      b, s, "cadRecordings", ParseCadRecordingsArgs, [root](FieldContext& fc, const CadRecordingsArgs& a) {
        return root->Subscription().CadRecordings(fc, a.skip, a.take, a.filter);
      });
}

}  // namespace

void BindRootFields(Bindings& b, std::shared_ptr<ResolverRoot> root) {
  BindQuery(b, root);
  BindMutation(b, root);
  BindSubscription(b, root);
}

}  // namespace olvaris::graphql
