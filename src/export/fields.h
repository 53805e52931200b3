#pragma once
// The field list a query has in the form: the columns an export writes, in
// their order, with display label, visibility, size (or decimal places),
// JSON key and tag. The order of this list, not the order of the columns in
// the SQL text, is the order of the output.
#include <string>
#include <vector>

#include "core/rows.h"
#include "core/value.h"

namespace qen {

struct FieldSpec {
  std::string name;   // column of the query
  std::string label;  // display label (a header line uses it)
  bool visible = true;
  int size = 0;       // text length, or decimal places of a number
  std::string json_key;
  int tag = 0;
};
using FieldList = std::vector<FieldSpec>;

// A field list resolved against prepared or open rows: column indexes are
// looked up once, not for every row.
class BoundFields {
 public:
  BoundFields(const Rows& rows, const FieldList& fields);  // raises when a column is missing
  size_t size() const { return specs_.size(); }
  const FieldSpec& def(size_t i) const { return specs_[i]; }
  const Value& value(size_t i) const;
  std::string text(size_t i) const { return value(i).AsText(); }

  // Header of the visible fields' labels joined with sep.
  std::string Header(const std::string& sep) const;
  // Field texts of the visible fields joined with sep (between values),
  // text values cleaned for the fields of that format (TextFields).
  std::string Line(const std::string& sep) const;

 private:
  const Rows& query_;
  FieldList specs_;
  std::vector<int> index_;
};

}  // namespace qen
