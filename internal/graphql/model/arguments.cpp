/*
 * Turns the coerced argument objects of root fields into the model's argument and input records.
 * Each Parse or Decode function fills a default record through one Members visitor. Field looks up
 * a key, runs a decoder on it with the key appended to the path, and stores the result; Finish
 * returns either the record or the first error. Scalar decoders wrap the convert.h conversions
 * through At. Nested input objects pass through Required, so a given object becomes an engaged
 * optional.
 */
#include "internal/graphql/model/arguments.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "internal/graphql/model/convert.h"

namespace olvaris::graphql {

namespace {

using gqlengine::GqlError;
using gqlengine::Path;

// Returns a copy, so the caller's path stays as it was and each sibling member gets its own; for
// example [cadRecordings] plus "filter" gives cadRecordings.filter.
Path Below(const Path& at, gqlengine::PathSegment seg) {
  Path p = at;
  p.push_back(std::move(seg));
  return p;
}

// A conversion's failure as an error at the value's path.
template <class T>
Result<T> At(const Path& p, utils::Result<T> r) {
  // The conversion's message is kept word for word and only the path is added; a skip of 1.5 fails
  // as "float64 is not an int" at cadRecordings.skip.
  if (r.ok()) return std::move(*r);
  return GqlError(r.error().message(), p);
}

Result<bool> Boolean(const Path& p, const Json& v) { return At(p, UnmarshalBoolean(v)); }
Result<std::string> String(const Path& p, const Json& v) { return At(p, UnmarshalString(v)); }
Result<std::int64_t> Int(const Path& p, const Json& v) { return At(p, UnmarshalInt(v)); }
Result<std::optional<std::string>> OptionalString(const Path& p, const Json& v) {
  return At(p, UnmarshalOptionalString(v));
}
Result<std::optional<Time>> OptionalDate(const Path& p, const Json& v) { return At(p, UnmarshalDate(v)); }

// [String!]: the failing element's error sits at its index.
Result<std::optional<std::vector<std::string>>> OptionalStringList(const Path& p, const Json& v) {
  // The index stays 0 for a single non-list value, which UnmarshalStringList treats as a list of
  // one; for ["a", {}] it becomes 1 and the error lands at officerNames[1].
  std::int64_t failed = 0;
  auto r = UnmarshalStringList(v, &failed);
  if (r.ok()) return std::move(*r);
  return GqlError(r.error().message(), Below(p, failed));
}

// A nested required input: on success the member always holds a record.
template <class T, Result<T> (*Decode)(const Path&, const Json&)>
Result<std::optional<T>> Required(const Path& p, const Json& v) {
  // A nested decoder's error already carries its own path, so it is passed on unchanged; on
  // success even an empty object {} yields an engaged optional.
  auto r = Decode(p, v);
  if (!r.ok()) return r.error();
  return std::optional<T>(std::move(*r));
}

// Visits the members of one input object (or one argument object) in the
// order the caller names them, stopping at the first error.
class Members {
 public:
  // Raw values that are not objects stop here with an exception rather than a Result, for example
  // "input CadSortFilter must be an object, not string".
  Members(const Path& at, const Json& raw, const char* type) : at_(at), raw_(raw) {
    if (!raw.is_object())
      throw std::logic_error(std::string("input ") + type + " must be an object, not " + KindName(raw));
  }

  // decode(path, value) -> Result<V>; the value lands in *out. A member that
  // is not given leaves *out as it is.
  template <class D, class V>
  Members& Field(const char* name, D decode, V* out) {
    // Once an error is held, later members are neither looked up nor decoded, so only the first
    // failure in call order is reported.
    if (error_) return *this;
    auto it = raw_.find(name);
    // An absent key leaves the record's default in place: zero, empty text or an empty optional.
    if (it == raw_.end()) return *this;
    auto r = decode(Below(at_, std::string(name)), *it);
    if (!r.ok())
      error_.emplace(r.error());
    else
      *out = std::move(*r);
    return *this;
  }

  template <class T>
  Result<T> Finish(T value) {
    if (error_) return *error_;
    return value;
  }

 private:
  // Only references are held, so a Members must not outlive the path and JSON it was built on;
  // each decoder here keeps it local to one call.
  const Path& at_;
  const Json& raw_;
  std::optional<ResolverError> error_;
};

}  // namespace

Result<UpdateCadMappings> DecodeUpdateCadMappings(const Path& at, const Json& raw) {
  UpdateCadMappings m;
  Members f(at, raw, "UpdateCadMappings");
  f.Field("officerNameColumn", String, &m.OfficerNameColumn)
      .Field("dispatchIdColumn", String, &m.DispatchIDColumn)
      .Field("categoryColumn", String, &m.CategoryColumn)
      .Field("dispatchTimeColumn", String, &m.DispatchTimeColumn)
      .Field("clearanceTimeColumn", String, &m.ClearanceTimeColumn)
      .Field("caseNumberColumn", String, &m.CaseNumberColumn);
  return f.Finish(std::move(m));
}

Result<UpdateCadConfig> DecodeUpdateCadConfig(const Path& at, const Json& raw) {
  UpdateCadConfig c;
  Members f(at, raw, "UpdateCadConfig");
  // Scalar members go through the conversions directly; cadMappings uses Required, so a given
  // mappings object always yields a record, and its failures report paths such as
  // config.cadMappings.categoryColumn.
  f.Field("isEnabled", Boolean, &c.IsEnabled)
      .Field("path", String, &c.Path)
      .Field("fileName", String, &c.FileName)
      .Field("csvDelimiter", String, &c.CSVDelimiter)
      .Field("cadMappings", Required<UpdateCadMappings, DecodeUpdateCadMappings>, &c.CadMappings)
      .Field("userName", String, &c.UserName)
      .Field("password", String, &c.Password)
      .Field("isNetworkDrive", Boolean, &c.IsNetworkDrive)
      .Field("fileFormat", String, &c.FileFormat);
  return f.Finish(std::move(c));
}

Result<CadDateFilter> DecodeCadDateFilter(const Path& at, const Json& raw) {
  CadDateFilter d;
  Members f(at, raw, "CadDateFilter");
  // Null and an absent key both leave a bound empty, while "" sets the zero time, so callers can
  // tell an empty text from a missing bound.
  f.Field("start", OptionalDate, &d.Start).Field("end", OptionalDate, &d.End);
  return f.Finish(std::move(d));
}

Result<CadSortFilter> DecodeCadSortFilter(const Path& at, const Json& raw) {
  CadSortFilter s;
  Members f(at, raw, "CadSortFilter");
  f.Field("direction", OptionalString, &s.Direction).Field("columnId", OptionalString, &s.ColumnID);
  return f.Finish(std::move(s));
}

Result<CadRecordingsFilter> DecodeCadRecordingsFilter(const Path& at, const Json& raw) {
  CadRecordingsFilter r;
  Members f(at, raw, "CadRecordingsFilter");
  // Members are visited in this order, so a bad dateFilter hides any failure in officerNames,
  // freeTextSearch or sortFilter.
  f.Field("dateFilter", Required<CadDateFilter, DecodeCadDateFilter>, &r.DateFilter)
      .Field("officerNames", OptionalStringList, &r.OfficerNames)
      .Field("freeTextSearch", OptionalString, &r.FreeTextSearch)
      .Field("sortFilter", Required<CadSortFilter, DecodeCadSortFilter>, &r.SortFilter);
  return f.Finish(std::move(r));
}

Result<CreateConnectionInfo> DecodeCreateConnectionInfo(const Path& at, const Json& raw) {
  CreateConnectionInfo c;
  Members f(at, raw, "CreateConnectionInfo");
  f.Field("siteName", String, &c.SiteName).Field("endExistingConnections", Boolean, &c.EndExistingConnections);
  return f.Finish(std::move(c));
}

// ---------------------------------------------------------------- argument parsers

Result<SetCadConfigArgs> ParseSetCadConfigArgs(const Path& field, const Json& raw) {
  SetCadConfigArgs a;
  Members f(field, raw, "arguments of setCadConfig");
  // The argument is decoded straight into the record rather than through Required, so an absent
  // config leaves a default-constructed UpdateCadConfig.
  f.Field("config", DecodeUpdateCadConfig, &a.config);
  return f.Finish(std::move(a));
}

Result<SetCadEnabledArgs> ParseSetCadEnabledArgs(const Path& field, const Json& raw) {
  SetCadEnabledArgs a;
  Members f(field, raw, "arguments of setCadEnabled");
  f.Field("enabled", Boolean, &a.enabled);
  return f.Finish(std::move(a));
}

Result<WriteXmlTemplateFileArgs> ParseWriteXmlTemplateFileArgs(const Path& field, const Json& raw) {
  WriteXmlTemplateFileArgs a;
  Members f(field, raw, "arguments of writeXmlTemplateFile");
  f.Field("content", String, &a.content);
  return f.Finish(std::move(a));
}

Result<CreateConnectionInfoArgs> ParseCreateConnectionInfoArgs(const Path& field, const Json& raw) {
  CreateConnectionInfoArgs a;
  Members f(field, raw, "arguments of createConnectionInfo");
  f.Field("input", DecodeCreateConnectionInfo, &a.input);
  return f.Finish(std::move(a));
}

Result<SetSnapshotsLocationArgs> ParseSetSnapshotsLocationArgs(const Path& field, const Json& raw) {
  SetSnapshotsLocationArgs a;
  Members f(field, raw, "arguments of setSnapshotsLocation");
  f.Field("path", String, &a.path);
  return f.Finish(std::move(a));
}

Result<SetSnapshotsEnabledArgs> ParseSetSnapshotsEnabledArgs(const Path& field, const Json& raw) {
  SetSnapshotsEnabledArgs a;
  Members f(field, raw, "arguments of setSnapshotsEnabled");
  f.Field("isEnabled", Boolean, &a.isEnabled);
  return f.Finish(std::move(a));
}

Result<CadRecordingsArgs> ParseCadRecordingsArgs(const Path& field, const Json& raw) {
  CadRecordingsArgs a;
  Members f(field, raw, "arguments of cadRecordings");
  // skip and take go through the Int conversion, so text such as "20" and null are accepted; an
  // absent filter leaves every filter member empty.
  f.Field("skip", Int, &a.skip).Field("take", Int, &a.take).Field("filter", DecodeCadRecordingsFilter, &a.filter);
  return f.Finish(std::move(a));
}

}  // namespace olvaris::graphql
