/*
 * Converts a value to text, number, truth or date according to its kind. AsInt and AsBool pass the
 * kinds they do not handle themselves to AsDouble, so there null reads as 0 and false, and a date
 * raises its error.
 */
#include "core/value.h"

#include <cmath>

#include "core/error.h"
#include "core/format.h"

namespace qen {

std::string Value::AsText() const {
  switch (kind_) {
    case Kind::Null: return {};
    case Kind::Bool: return std::get<bool>(data_) ? "True" : "False";
    case Kind::Int: return std::to_string(std::get<int64_t>(data_));
    case Kind::Float: return FloatToStr(std::get<double>(data_));
    case Kind::Fixed: return FixedToStr(std::get<Fixed>(data_));
    case Kind::Text: return std::get<std::string>(data_);
    case Kind::Date: return DateToStr(std::get<DateTime>(data_));
    case Kind::Time: return TimeToStr(std::get<DateTime>(data_));
    case Kind::Timestamp: return DateTimeToStr(std::get<DateTime>(data_));
  }
  return {};
}

double Value::AsDouble() const {
  switch (kind_) {
    case Kind::Null: return 0;
    case Kind::Bool: return std::get<bool>(data_) ? 1 : 0;
    case Kind::Int: return static_cast<double>(std::get<int64_t>(data_));
    case Kind::Float: return std::get<double>(data_);
    case Kind::Fixed: return std::get<Fixed>(data_).ToDouble();
    case Kind::Text: {
      auto v = TryStrToFloat(std::get<std::string>(data_));
      if (!v) throw Error("\"" + std::get<std::string>(data_) + "\" is not a valid floating point value");
      return *v;
    }
    default:
      throw Error("Could not convert variant of type (Date) into type (Double)");
  }
}

int64_t Value::AsInt() const {
  switch (kind_) {
    // Returned directly, because a double holds every integer exactly only up to 2^53.
    case Kind::Int: return std::get<int64_t>(data_);
    case Kind::Text: {
      auto v = TryStrToInt(std::get<std::string>(data_));
      if (!v) throw Error("'" + std::get<std::string>(data_) + "' is not a valid integer value");
      return *v;
    }
    // Fixed {250, 2} is 2.5 and gives 2; {350, 2} is 3.5 and gives 4.
    default: return RoundHalfEven(AsDouble());
  }
}

bool Value::AsBool() const {
  if (kind_ == Kind::Bool) return std::get<bool>(data_);
  // Text is parsed as a number here too, so "0" is false and text that is no number raises Error.
  return AsDouble() != 0;
}

DateTime Value::AsDateTime() const {
  if (IsDateKind()) return std::get<DateTime>(data_);
  // Text that does not parse falls through to the error below, as numbers and null do; for null
  // its quotes are empty.
  if (kind_ == Kind::Text) {
    auto v = TryStrToDateTime(std::get<std::string>(data_));
    if (v) return *v;
  }
  throw Error("'" + AsText() + "' is not a valid date");
}

}  // namespace qen
