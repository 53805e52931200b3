#pragma once
// The process-wide number and date formats: decimal comma, dates
// dd.mm.yyyy, times h:mm:ss, whatever the locale of the machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/value.h"

namespace qen {

inline constexpr char kDecimalSeparator = ',';
inline constexpr char kDateSeparator = '.';
inline constexpr char kTimeSeparator = ':';

// Number pattern ("#0", "#0.00", "#0.0000", "0.000"): the value is first
// taken to 15 significant digits, then rounded half away from zero.
std::string FormatFloat(std::string_view pattern, double value);
// The same for an exact decimal.
std::string FormatFixed(std::string_view pattern, const Fixed& value);
// A field value under a number pattern: exact decimals stay exact, anything
// else goes through FormatFloat; null counts as 0.
std::string PatternText(const Value& v, std::string_view pattern);

// General float text: up to 15 significant digits, no trailing zeros,
// scientific form below 1e-5 and from 1e15 on.
std::string FloatToStr(double value);
// Exact decimal text: up to 4 decimals, no trailing zeros.
std::string FixedToStr(const Fixed& value);

// Whole number from a fraction, halves to the even neighbour.
int64_t RoundHalfEven(double value);

// Date pattern as the platform's FormatDateTime reads it (d, dd, m, mm
// (minutes after an hour), yy, yyyy, h, hh, n, nn, s, ss, z, zzz, c, t, tt,
// "/" and ":" separators, quoted literals; everything else copied).
std::string FormatDateTime(std::string_view pattern, const DateTime& dt);
std::string DateToStr(const DateTime& dt);      // 05.03.2024
std::string TimeToStr(const DateTime& dt);      // 9:07:33
std::string DateTimeToStr(const DateTime& dt);  // 05.03.2024 9:07:33, time left out at midnight

// Readings of text in the process formats; nullopt when it does not convert.
std::optional<int64_t> TryStrToInt(std::string_view text);  // decimal or $hex, sign, no blanks
std::optional<double> TryStrToFloat(std::string_view text);  // "," or "." as separator
std::optional<DateTime> TryStrToDateTime(std::string_view text);

// Text helpers shared by the writers.
std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view by);
std::string Trim(std::string_view text);  // blanks and control characters

}  // namespace qen
