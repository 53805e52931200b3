/*
 * Turns a column's negative Scale into zeros of a number pattern: -3 gives "#0.000", while zero or
 * a positive Scale gives "#0".
 */
#include "formats/field_decimals.h"

#include "core/format.h"
#include "core/rows.h"

namespace qen {

std::string FormatFieldDecimals(const Rows& q, int i, char decimal_char) {
  int decimals = -q.FieldDef(i).Scale;
  std::string pattern = decimals > 0 ? "#0." + std::string(static_cast<size_t>(decimals), '0') : "#0";
  return ReplaceAll(PatternText(q.Field(i), pattern), std::string(1, kDecimalSeparator), std::string(1, decimal_char));
}

}  // namespace qen
