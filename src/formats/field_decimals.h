#pragma once
// A numeric field written with the decimals its column declares.
#include <string>

namespace qen {

class Rows;

// Field i of the current row as a number with as many decimals as the
// field declares (its scale), the decimal separator replaced by
// decimal_char: a numeric(15,3) holding 2.5 gives 2.500 with '.'.
std::string FormatFieldDecimals(const Rows& q, int i, char decimal_char);

}  // namespace qen
