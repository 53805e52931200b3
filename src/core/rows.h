#pragma once
// Rows read forward one at a time, as exporters, field lists, the family
// loops and the file writers see a result: the database query is one
// implementation, a table in memory (tests) another. Nothing here knows the
// database's client library.
#include <string>

#include "core/value.h"

namespace qen {

// A result column as the server describes it.
struct TFieldDef {
  std::string Name;       // the column alias, upper case for unquoted names
  Value::Kind Kind = Value::Kind::Null;  // what Field() gives for a non-null value
  int SqlType = 0;        // the server's type number (db/ reads it), without the null bit
  int SubType = 0;        // for blobs: 1 = text
  int Scale = 0;          // 0, or minus the number of decimal places
  unsigned Length = 0;    // bytes of the value; characters for text
  int CharSet = 0;
  bool Nullable = true;
  // A fixed-length text column (CHAR): its values come padded with blanks.
  bool FixedChar = false;
};

class Rows {
 public:
  virtual ~Rows() = default;

  // For error texts: the query's name in the form ("qrData"), may be empty.
  virtual const std::string& Name() const = 0;
  // After opening, the first row is current unless there is none.
  virtual bool Eof() const = 0;
  virtual void Next() = 0;

  virtual int FieldCount() const = 0;
  virtual const TFieldDef& FieldDef(int i) const = 0;
  virtual int FieldIndex(const std::string& name) const = 0;  // -1 when absent; any letter case
  // Values of the current row; null when there is none. Raises Error for
  // an index out of range.
  virtual const Value& Field(int i) const = 0;

  const std::string& FieldName(int i) const { return FieldDef(i).Name; }
  const Value* FindField(const std::string& name) const;
  // Raises "Не найдено поле <name> в запросе <Name>" when absent.
  const Value& FieldByName(const std::string& name) const;
};

}  // namespace qen
