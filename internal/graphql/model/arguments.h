#pragma once
// Argument parsers of the root fields that take arguments, and the decoders
// of the input types. Raw values are the coerced JSON of the operation
// (variables already substituted). Input fields are visited in declaration
// order, absent ones stay empty, unknown keys are ignored, and the first
// failing value ends the decoding with its error at the path of the
// argument, the input fields below it and list indexes.
#include <cstdint>
#include <string>

#include "internal/gqlengine/errors.h"
#include "internal/graphql/model/models.h"
#include "internal/graphql/model/result.h"

namespace olvaris::graphql {

struct SetCadConfigArgs {
  UpdateCadConfig config;
};
struct SetCadEnabledArgs {
  bool enabled = false;
};
struct WriteXmlTemplateFileArgs {
  std::string content;
};
struct CreateConnectionInfoArgs {
  CreateConnectionInfo input;
};
struct SetSnapshotsLocationArgs {
  std::string path;
};
struct SetSnapshotsEnabledArgs {
  bool isEnabled = false;
};
struct CadRecordingsArgs {
  std::int64_t skip = 0;
  std::int64_t take = 0;
  CadRecordingsFilter filter;
};

// `field` is the path of the root field (its response key); `raw` the
// field's argument object. A missing argument takes its zero value.
Result<SetCadConfigArgs> ParseSetCadConfigArgs(const gqlengine::Path& field, const utils::json::Json& raw);
Result<SetCadEnabledArgs> ParseSetCadEnabledArgs(const gqlengine::Path& field, const utils::json::Json& raw);
Result<WriteXmlTemplateFileArgs> ParseWriteXmlTemplateFileArgs(const gqlengine::Path& field,
                                                               const utils::json::Json& raw);
Result<CreateConnectionInfoArgs> ParseCreateConnectionInfoArgs(const gqlengine::Path& field,
                                                               const utils::json::Json& raw);
Result<SetSnapshotsLocationArgs> ParseSetSnapshotsLocationArgs(const gqlengine::Path& field,
                                                               const utils::json::Json& raw);
Result<SetSnapshotsEnabledArgs> ParseSetSnapshotsEnabledArgs(const gqlengine::Path& field,
                                                             const utils::json::Json& raw);
Result<CadRecordingsArgs> ParseCadRecordingsArgs(const gqlengine::Path& field, const utils::json::Json& raw);

// The input decoders; `at` is the path of the value. A raw value that is not
// an object throws std::logic_error (validation rules it out), which the
// field's recovery reports as an internal error.
Result<UpdateCadConfig> DecodeUpdateCadConfig(const gqlengine::Path& at, const utils::json::Json& raw);
Result<UpdateCadMappings> DecodeUpdateCadMappings(const gqlengine::Path& at, const utils::json::Json& raw);
Result<CadRecordingsFilter> DecodeCadRecordingsFilter(const gqlengine::Path& at, const utils::json::Json& raw);
Result<CadDateFilter> DecodeCadDateFilter(const gqlengine::Path& at, const utils::json::Json& raw);
Result<CadSortFilter> DecodeCadSortFilter(const gqlengine::Path& at, const utils::json::Json& raw);
Result<CreateConnectionInfo> DecodeCreateConnectionInfo(const gqlengine::Path& at, const utils::json::Json& raw);

}  // namespace olvaris::graphql
