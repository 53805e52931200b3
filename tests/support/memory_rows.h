#pragma once
// Rows held in memory, for testing what exporters and loops make of a
// result without a database: a column list and the rows' values.
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/error.h"
#include "core/rows.h"

namespace qen::test {

class MemoryRows : public Rows {
 public:
  MemoryRows(std::string name, const std::vector<std::string>& columns, std::vector<std::vector<Value>> rows = {})
      : name_(std::move(name)), rows_(std::move(rows)) {
    for (const auto& c : columns) {
      TFieldDef def;
      def.Name = c;
      for (const auto& r : rows_)
        if (def.Kind == Value::Kind::Null && defs_.size() < r.size()) def.Kind = r[defs_.size()].kind();
      defs_.push_back(def);
    }
  }
  // Back to the first row, as a query run again.
  void Rewind() { pos_ = 0; }
  // The definition of column i, for a test that needs what the server
  // reports beyond the name (CHAR padding, a numeric scale).
  TFieldDef& Def(int i) { return defs_.at(static_cast<size_t>(i)); }

  const std::string& Name() const override { return name_; }
  bool Eof() const override { return pos_ >= rows_.size(); }
  void Next() override {
    if (!Eof()) ++pos_;
  }
  int FieldCount() const override { return static_cast<int>(defs_.size()); }
  const TFieldDef& FieldDef(int i) const override { return defs_.at(static_cast<size_t>(i)); }
  int FieldIndex(const std::string& name) const override {
    for (size_t i = 0; i < defs_.size(); ++i)
      if (SameTextI(defs_[i].Name, name)) return static_cast<int>(i);
    return -1;
  }
  const Value& Field(int i) const override {
    if (i < 0 || i >= FieldCount()) throw Error("Нет поля с номером " + std::to_string(i));
    if (Eof()) return null_;
    return rows_[pos_].at(static_cast<size_t>(i));
  }

 private:
  std::string name_;
  std::vector<TFieldDef> defs_;
  std::vector<std::vector<Value>> rows_;
  size_t pos_ = 0;
  Value null_;
};

}  // namespace qen::test
