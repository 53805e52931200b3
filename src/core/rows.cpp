/*
 * Finds fields by name through the virtual FieldIndex and Field.
 */
#include "core/rows.h"

#include "core/error.h"

namespace qen {

const Value* Rows::FindField(const std::string& name) const {
  int i = FieldIndex(name);
  // nullptr means an absent column, not a null value.
  return i < 0 ? nullptr : &Field(i);
}

const Value& Rows::FieldByName(const std::string& name) const {
  if (const Value* v = FindField(name)) return *v;
  throw Error("Не найдено поле " + name + (Name().empty() ? "" : " в запросе " + Name()));
}

}  // namespace qen
