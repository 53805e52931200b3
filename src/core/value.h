#pragma once
// One value of a query column as the exporters see it. Exact decimals
// (numeric/decimal columns) stay scaled integers all the way to the text.
#include <cstdint>
#include <string>
#include <variant>

#include "core/datetime.h"

namespace qen {

// unscaled / 10^scale, e.g. {12340, 2} is 123.40.
struct Fixed {
  int64_t unscaled = 0;
  int scale = 0;
  double ToDouble() const;
  friend bool operator==(const Fixed&, const Fixed&) = default;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Fixed, Text, Date, Time, Timestamp };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Bool(bool b) { Value v; v.kind_ = Kind::Bool; v.data_ = b; return v; }
  static Value Int(int64_t i) { Value v; v.kind_ = Kind::Int; v.data_ = i; return v; }
  static Value Float(double d) { Value v; v.kind_ = Kind::Float; v.data_ = d; return v; }
  static Value Dec(int64_t unscaled, int scale) {
    Value v; v.kind_ = Kind::Fixed; v.data_ = Fixed{unscaled, scale}; return v;
  }
  static Value Text(std::string s) { Value v; v.kind_ = Kind::Text; v.data_ = std::move(s); return v; }
  static Value Date(const DateTime& d) { Value v; v.kind_ = Kind::Date; v.data_ = d; return v; }
  static Value Time(const DateTime& t) { Value v; v.kind_ = Kind::Time; v.data_ = t; return v; }
  static Value Timestamp(const DateTime& t) { Value v; v.kind_ = Kind::Timestamp; v.data_ = t; return v; }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsNumber() const { return kind_ == Kind::Int || kind_ == Kind::Float || kind_ == Kind::Fixed; }
  bool IsDateKind() const { return kind_ == Kind::Date || kind_ == Kind::Time || kind_ == Kind::Timestamp; }

  // The field text: empty for null, decimal comma, dates dd.mm.yyyy.
  std::string AsText() const;
  // Numeric readings; text is parsed like the platform's StrToFloat (comma
  // or point), raising Error when it is not a number. Null reads as 0.
  double AsDouble() const;
  int64_t AsInt() const;       // fractional values round halves to even
  bool AsBool() const;
  DateTime AsDateTime() const;  // raises Error for a non-date value

  // Raw access for writers that keep the exact form.
  const Fixed& fixed() const { return std::get<Fixed>(data_); }
  int64_t int_value() const { return std::get<int64_t>(data_); }
  double float_value() const { return std::get<double>(data_); }
  const std::string& text_value() const { return std::get<std::string>(data_); }
  const DateTime& datetime_value() const { return std::get<DateTime>(data_); }

 private:
  Kind kind_ = Kind::Null;
  std::variant<std::monostate, bool, int64_t, double, Fixed, std::string, DateTime> data_;
};

}  // namespace qen
