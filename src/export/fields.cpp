/*
 * Resolves a field list to column indexes once, then builds header and row lines from it in list
 * order. Values are read from the query's current row, so the rows must outlive the object.
 */
#include "export/fields.h"

#include "core/error.h"
#include "formats/text_fields.h"

namespace qen {

BoundFields::BoundFields(const Rows& query, const FieldList& fields) : query_(query), specs_(fields) {
  for (const auto& f : specs_) {
    int i = query.FieldIndex(f.name);
    if (i < 0) throw Error(query.Name() + ": Field '" + f.name + "' not found");
    // Hidden fields are indexed too, keeping index_ parallel to specs_.
    index_.push_back(i);
  }
}

const Value& BoundFields::value(size_t i) const { return query_.Field(index_[i]); }

std::string BoundFields::Header(const std::string& sep) const {
  std::string line;
  bool first = true;
  for (const auto& f : specs_) {
    if (!f.visible) continue;
    // Testing i instead would leave a leading separator when the first field is hidden.
    if (!first) line += sep;
    line += f.label;
    first = false;
  }
  return line;
}

std::string BoundFields::Line(const std::string& sep) const {
  const TextFields fields = TextFields::JoinedBy(sep);
  std::string line;
  bool first = true;
  for (size_t i = 0; i < specs_.size(); ++i) {
    if (!specs_[i].visible) continue;
    if (!first) line += sep;
    line += fields.Of(value(i));
    first = false;
  }
  return line;
}

}  // namespace qen
