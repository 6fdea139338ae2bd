/*
 * Formats records for log lines with Fields, a builder that joins values with single spaces and
 * wraps them in braces. Each ToText adds the fields in declaration order. The optional overload
 * sends present values to the overload for their type and writes absent ones as <nil>.
 */
#include "internal/sqlc/models.h"

namespace olvaris::sqlc {
namespace {

class Fields {
 public:
  Fields& Add(const std::string& s) {
    // A space goes before every value but the first, so a record with no fields gives {}.
    if (!first_) out_ += ' ';
    first_ = false;
    out_ += s;
    return *this;
  }
  Fields& Add(std::int64_t v) { return Add(std::to_string(v)); }
  Fields& Add(const Time& t) { return Add(utils::FormatRfc3339(t)); }
  template <class T>
  Fields& Add(const std::optional<T>& v) {
    if (!v) return Add(std::string("<nil>"));
    return Add(*v);
  }
  std::string Done() { return "{" + out_ + "}"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string ToText(const CadDispatch& v) {
  return Fields()
      .Add(v.ID)
      .Add(v.DispatchNumber)
      .Add(v.DispatchTime)
      .Add(v.ClearanceTime)
      .Add(v.Officer)
      .Add(v.CaseNumber)
      .Add(v.Category)
      .Add(v.MetaData)
      .Done();
}

std::string ToText(const CadEvent& v) {
  return Fields().Add(v.EventID).Add(v.StartTime).Add(v.EndTime).Add(v.CameraID).Done();
}

std::string ToText(const CreateOrUpdateCadEventParams& v) {
  return Fields().Add(v.EventID).Add(v.StartTime).Add(v.EndTime).Add(v.CameraID).Done();
}

std::string ToText(const CreateCategorizedEventParams& v) {
  return Fields().Add(v.EventID).Add(v.Category).Add(v.SyncID).Done();
}

std::string ToText(const CreateFailedCategorizedEventParams& v) {
  return Fields().Add(v.EventID).Add(v.CategoryAction).Add(v.FailureCode).Add(v.SyncID).Done();
}

}  // namespace olvaris::sqlc
