#pragma once
// dBASE III tables (no memo) as the targets receive them: the header and
// field descriptors are written when the table is created, records are
// streamed to the file one by one, and Close() puts the end mark and the
// final record count in place.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "platform/file_handles.h"

namespace qen {

// One column of a table: type 'C' (text), 'N' (number) or 'D' (date, 8).
struct TDbfField {
  std::string name;  // up to 10 characters
  char type = 'C';
  int length = 0;
  int decimals = 0;
};

// A DBF export table: field definitions, the code page option, and the
// create / append / assign / post / close sequence of the exporters.
class TDbfTable {
 public:
  // name: what errors call the table (the component name, e.g. ExpAptekaMos).
  explicit TDbfTable(std::string name = {}, std::vector<TDbfField> fields = {}, bool oem = true);
  ~TDbfTable();
  TDbfTable(const TDbfTable&) = delete;
  TDbfTable& operator=(const TDbfTable&) = delete;

  // Definitions are checked here, so a bad one fails before any file exists.
  void AddField(std::string name, char type, int length, int decimals = 0);
  const std::vector<TDbfField>& fields() const { return fields_; }
  const std::string& name() const { return name_; }

  // On: C text in code page 866; off: Windows-1251.
  bool OEM() const { return oem_; }

  // Replaces path with an empty table and keeps it open for appending.
  void CreateTable(const std::string& path);
  bool Active() const { return static_cast<bool>(fd_); }

  // Starts a blank record (every field null); a record still pending is
  // posted first.
  void Append();
  // Field by name, case-insensitive; raises "<table>: Field '<name>' not found".
  void SetField(std::string_view field_name, const Value& value);
  void SetField(size_t index, const Value& value);
  int FieldIndex(std::string_view field_name) const;  // -1 when absent
  void Post();
  // Records posted so far.
  uint32_t RecordCount() const { return records_; }

  // Writes the end mark and the record count into the header and closes
  // the file. A record not posted is dropped. Safe to call twice; the
  // destructor calls it.
  void Close();

 private:
  void CheckInsert() const;
  void Flush();
  std::string TableName() const;
  std::string EncodeText(std::string_view utf8) const;
  std::string NumberText(const TDbfField& f, const Value& value) const;

  std::string name_;
  std::vector<TDbfField> fields_;
  std::vector<size_t> offsets_;  // of each field within a record
  bool oem_ = true;

  std::string path_;
  platform::UniqueFd fd_;
  uint32_t records_ = 0;
  std::string record_;  // the record being filled; empty when none
  std::string buffer_;  // posted records not yet written
};

}  // namespace qen
