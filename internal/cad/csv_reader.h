#pragma once
// A streaming CSV reader with the record rules the CAD files are read by:
// - one-byte separator; a field is quoted only when its first byte is '"';
//   doubled quotes, separators and line breaks inside quotes; a quote inside
//   an unquoted field, or text after a closing quote, rejects the record;
// - lines end in LF or CR LF (CR LF becomes LF, also inside quotes); a CR
//   just before the end of the input is dropped;
// - empty lines are skipped; leading blanks are kept; no comment character;
// - every record must have as many fields as the first one.
// A rejected record ends with the line on which the fault was found; reading
// goes on with the next line.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cad/file_reader.h"
#include "internal/utils/error.h"

namespace olvaris::cad {

class CsvReader {
 public:
  enum class Status {
    Record,    // Fields() holds a good record
    Rejected,  // Fields() holds the fields read before the fault; Err() says why
    End,       // no more records; Err() is "EOF"
    Failed,    // the source failed or the separator is unusable; Err() says why
  };

  CsvReader(ByteSource& src, char separator, std::size_t bufferSize = 1 << 20);

  Status Read();
  // Valid until the next Read.
  const std::vector<std::string_view>& Fields() const { return fields_; }
  const utils::Error& Err() const { return err_; }

  // Separators that cannot work: NUL, '"', CR and LF.
  static bool ValidSeparator(char c) { return c != '\0' && c != '"' && c != '\r' && c != '\n'; }

 private:
  struct Line {
    const char* begin;  // content without the line break
    const char* end;
    bool newline;  // the line ended in LF (or CR LF)
  };
  // False at the end of the input (or on a source error, then srcErr_ is set).
  bool NextLine(Line& line);
  bool Fill();
  Status Reject(std::string message);

  ByteSource& src_;
  const char sep_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;   // first unread byte
  std::size_t end_ = 0;   // end of buffered data
  std::size_t scan_ = 0;  // bytes before this were searched for LF already
  bool eof_ = false;
  utils::Error srcErr_;

  long long numLine_ = 0;
  int fieldsPerRecord_ = -1;
  // A field is either a view of the read buffer (unquoted fields, the common
  // case, cost no copy) or a range of record_ (quoted fields).
  struct FieldRef {
    const char* p;  // in the buffer, or nullptr for record_
    std::size_t off, len;
  };
  void MoveBufferFieldsToRecord(std::size_t& openFieldStart);
  std::string record_;
  std::vector<FieldRef> refs_;
  std::vector<std::string_view> fields_;
  utils::Error err_;
};

}  // namespace olvaris::cad
