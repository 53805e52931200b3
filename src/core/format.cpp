/*
 * Turns numbers and date-times into text, by pattern or in a general form, and reads such text
 * back. Doubles and Fixed values first become a Decimal, a digit string with an exponent, so that
 * rounding and layout work on decimal digits and not on binary fractions; FormatPattern or
 * GeneralText then builds the result. FormatDateTime walks its pattern letter by letter, and the
 * date and time shortcuts call it with fixed patterns. The Try functions go the other way and
 * return nullopt for text they don't accept, without throwing.
 */
#include "core/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"

namespace qen {
namespace {

// A decimal number as a digit string: value = 0.d1d2d3... x 10^exponent.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty means zero
  // Position of the point relative to the first digit: 123.45 is "12345" with 3, and 0.05 is "5"
  // with -1.
  int exponent = 0;
};

// Keeping 15 significant digits drops binary noise, so a typed 1.005 becomes "1005" with exponent
// 1 and later rounds to 1.01, although the stored double lies slightly below 1.005. Zero,
// infinities and NaN all come back as zero, so a caller that must tell them apart has to test
// first, as FloatToStr does.
Decimal FromDouble(double v, int significant = 15) {
  Decimal d;
  if (v == 0 || !std::isfinite(v)) return d;
  d.negative = v < 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", significant - 1, std::fabs(v));
  // buf: D.DDDDDDDDDDDDDDe+XX
  const char* e = std::strchr(buf, 'e');
  // Copying digits alone skips the point, whatever character the locale uses for it.
  for (const char* p = buf; p < e; ++p)
    if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
  d.exponent = std::atoi(e + 1) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

Decimal FromFixed(const Fixed& f) {
  Decimal d;
  if (f.unscaled == 0) return d;
  d.negative = f.unscaled < 0;
  // Negating in unsigned arithmetic avoids signed overflow for the lowest value.
  uint64_t u = f.unscaled < 0 ? 0 - static_cast<uint64_t>(f.unscaled) : static_cast<uint64_t>(f.unscaled);
  d.digits = std::to_string(u);
  // Must be computed before the trailing zeros go, since it depends on the full digit count: 12300
  // with scale 2 gives 5 - 2 = 3, that is 123.
  d.exponent = static_cast<int>(d.digits.size()) - f.scale;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Rounds to `decimals` places after the point, half away from zero.
void RoundTo(Decimal& d, int decimals) {
  if (d.digits.empty()) return;
  int keep = d.exponent + decimals;  // digits that stay
  if (keep >= static_cast<int>(d.digits.size())) return;
  // The value is below a tenth of the last kept place, so it rounds to zero. With keep equal to 0
  // the first digit still decides: 0.005 to two places becomes 0.01.
  if (keep < 0) { d.digits.clear(); d.exponent = 0; return; }
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    // Carries through nines; when none is left to raise, a new leading 1 moves the point: 9.99 to
    // one place goes from "99" to "100" with exponent 2, which is 10.
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') { d.digits[i] = '0'; --i; }
    if (i < 0) { d.digits.insert(d.digits.begin(), '1'); ++d.exponent; }
    else ++d.digits[i];
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
}

// Integer digits and fraction digits of a decimal.
std::string IntPart(const Decimal& d) {
  std::string s;
  // Positions past the stored digits are trimmed zeros: "12" with exponent 4 gives "1200". An
  // exponent of 0 or less gives an empty string.
  for (int i = 0; i < d.exponent; ++i) s.push_back(i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0');
  return s;
}
std::string FracPart(const Decimal& d) {
  std::string s;
  for (int i = d.exponent; i < static_cast<int>(d.digits.size()); ++i) s.push_back(i < 0 ? '0' : d.digits[i]);
  // digits before the first significant one when exponent < 0
  if (d.exponent < 0) {
    s.clear();
    for (int i = 0; i < -d.exponent; ++i) s.push_back('0');
    s += d.digits;
  }
  return s;
}

// Only "0", "#", "," and the point count in a pattern; other characters are not copied to the
// result. With "#,##0.00", 1234.5 gets at least one integer digit, exactly two decimals and
// grouping: 1, a no-break space, 234, the separator, 50.
std::string FormatPattern(std::string_view pattern, Decimal d) {
  // Section before ";" only: the program's patterns have one section.
  auto semi = pattern.find(';');
  if (semi != std::string_view::npos) pattern = pattern.substr(0, semi);
  auto dot = pattern.find('.');
  std::string_view ip = pattern.substr(0, dot);
  std::string_view fp = dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
  int min_int = 0, min_frac = 0, max_frac = 0;
  bool thousands = false;
  for (char c : ip) {
    if (c == '0') ++min_int;
    if (c == ',') thousands = true;
  }
  for (char c : fp) {
    // A "0" also makes the places before it mandatory: "0.0#" shows one or two decimals, "0.#0"
    // always two.
    if (c == '0') { ++max_frac; min_frac = max_frac; }
    else if (c == '#') ++max_frac;
  }
  // Rounding comes before the split so that a carry can reach the integer part.
  RoundTo(d, max_frac);
  std::string i = IntPart(d);
  std::string f = FracPart(d);
  if (static_cast<int>(f.size()) > max_frac) f.resize(max_frac);
  while (static_cast<int>(f.size()) < min_frac) f.push_back('0');
  while (static_cast<int>(f.size()) > min_frac && !f.empty() && f.back() == '0') f.pop_back();
  while (static_cast<int>(i.size()) < min_int) i.insert(i.begin(), '0');
  if (thousands && i.size() > 3) {
    std::string g;
    int n = static_cast<int>(i.size());
    for (int k = 0; k < n; ++k) {
      if (k > 0 && (n - k) % 3 == 0) g += "\xC2\xA0";  // no-break space
      g.push_back(i[k]);
    }
    i = g;
  }
  std::string out;
  // Tested after rounding, so -0.001 with two decimals prints without a minus.
  if (d.negative && !d.digits.empty()) out.push_back('-');
  out += i;
  if (!f.empty()) {
    out.push_back(kDecimalSeparator);
    out += f;
  }
  return out;
}

// Cuts surplus decimals instead of rounding them, so a caller with a limit rounds first, as
// FixedToStr does; a negative limit means no cut.
std::string GeneralText(Decimal d, int max_frac_digits) {
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  if (d.exponent > 0) {
    out += IntPart(d);
  } else {
    out += "0";
  }
  std::string f = FracPart(d);
  if (d.exponent > 0 && static_cast<int>(d.digits.size()) <= d.exponent) f.clear();
  if (max_frac_digits >= 0 && static_cast<int>(f.size()) > max_frac_digits) f.resize(max_frac_digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  if (!f.empty()) {
    out.push_back(kDecimalSeparator);
    out += f;
  }
  return out;
}

}  // namespace

double Fixed::ToDouble() const {
  return static_cast<double>(unscaled) / std::pow(10.0, scale);
}

std::string FormatFloat(std::string_view pattern, double value) {
  return FormatPattern(pattern, FromDouble(value));
}

std::string FormatFixed(std::string_view pattern, const Fixed& value) {
  return FormatPattern(pattern, FromFixed(value));
}

std::string PatternText(const Value& v, std::string_view pattern) {
  // Fixed values skip the double, keeping digits beyond the 15 that FromDouble retains.
  if (v.kind() == Value::Kind::Fixed) return FormatFixed(pattern, v.fixed());
  return FormatFloat(pattern, v.AsDouble());
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  Decimal d = FromDouble(value);
  if (d.digits.empty()) return "0";
  // The exponent counts from before the first digit, one more than in the printed form: 1e15 has
  // 16 and prints as 1E15, while 0.00001 has -4 and stays plain.
  if (d.exponent > 15 || d.exponent < -4) {
    // Scientific: d,dddE[-]x
    std::string out = d.negative ? "-" : "";
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      out.push_back(kDecimalSeparator);
      out += d.digits.substr(1);
    }
    out += "E" + std::to_string(d.exponent - 1);
    return out;
  }
  return GeneralText(d, -1);
}

std::string FixedToStr(const Fixed& value) {
  Decimal d = FromFixed(value);
  RoundTo(d, 4);
  return GeneralText(d, 4);
}

int64_t RoundHalfEven(double value) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The value must fit int64_t, as the
  // cast is undefined otherwise.
  return static_cast<int64_t>(std::nearbyint(value));  // default rounding mode is to even
}

namespace {
void Pad(std::string& out, int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}
const char* const kShortDays[] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
const char* const kLongDays[] = {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"};
const char* const kShortMonths[] = {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};
const char* const kLongMonths[] = {"Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль",
                                   "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
}  // namespace

// Letters work in either case, and the length of a run picks the form. A case may consume less
// than the run; the rest is then read as a new run.
std::string FormatDateTime(std::string_view p, const DateTime& dt) {
  std::string out;
  char last = 0;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    char t = Up(c);
    size_t n = 1;
    while (i + n < p.size() && Up(p[i + n]) == t) ++n;
    if (t >= 'A' && t <= 'Z') {
      // An M run means minutes when the latest letter run was H, so "hh:mm" gives hours and
      // minutes; separators and quoted text leave last alone.
      if (t == 'M' && last == 'H') t = 'N';
      last = t;
    }
    switch (t) {
      case 'Y':
        if (n <= 2) Pad(out, dt.year % 100, 2); else Pad(out, dt.year, 4);
        i += n;
        break;
      case 'M':
        // In the name lookups below, (month + 11) % 12 maps 1..12 to 0..11.
        if (n == 1) Pad(out, dt.month, 1);
        else if (n == 2) Pad(out, dt.month, 2);
        else if (n == 3) out += kShortMonths[(dt.month + 11) % 12];
        else out += kLongMonths[(dt.month + 11) % 12];
        i += n > 4 ? 4 : n;
        break;
      case 'D':
        if (n == 1) Pad(out, dt.day, 1);
        else if (n == 2) Pad(out, dt.day, 2);
        else if (n == 3) out += kShortDays[dt.DayOfWeek() - 1];
        else if (n == 4) out += kLongDays[dt.DayOfWeek() - 1];
        else out += FormatDateTime("dd/mm/yyyy", dt);
        i += n > 6 ? 6 : n;
        break;
      case 'H':
        Pad(out, dt.hour, n >= 2 ? 2 : 1);
        i += n >= 2 ? 2 : 1;
        break;
      case 'N':
        Pad(out, dt.minute, n >= 2 ? 2 : 1);
        i += n >= 2 ? 2 : 1;
        break;
      case 'S':
        Pad(out, dt.second, n >= 2 ? 2 : 1);
        i += n >= 2 ? 2 : 1;
        break;
      case 'Z':
        Pad(out, dt.msec, n >= 3 ? 3 : 1);
        i += n >= 3 ? 3 : 1;
        break;
      case 'C':
        // DateToStr and TimeToStr call this function again, but their patterns hold no C or T, so
        // the recursion ends there.
        out += DateToStr(dt);
        if (dt.HasTime()) out += " " + TimeToStr(dt);
        i += 1;
        break;
      case 'T':
        if (n >= 2) { out += TimeToStr(dt); i += 2; }
        else { out += FormatDateTime("h:nn", dt); i += 1; }
        break;
      case '/':
        out.push_back(kDateSeparator);
        i += 1;
        break;
      case ':':
        out.push_back(kTimeSeparator);
        i += 1;
        break;
      case '"':
      case '\'': {
        // Quoted text runs to the next quote of the same kind, or to the end of the pattern if
        // there is none.
        size_t end = p.find(c, i + 1);
        if (end == std::string_view::npos) end = p.size();
        out.append(p.substr(i + 1, end - i - 1));
        i = end + 1;
        break;
      }
      default:
        // Copying the original byte one at a time passes UTF-8 text through unchanged.
        out.push_back(c);
        i += 1;
        break;
    }
  }
  return out;
}

std::string DateToStr(const DateTime& dt) { return FormatDateTime("dd/mm/yyyy", dt); }
std::string TimeToStr(const DateTime& dt) { return FormatDateTime("h:nn:ss", dt); }
std::string DateTimeToStr(const DateTime& dt) {
  std::string s = DateToStr(dt);
  if (dt.HasTime()) s += " " + TimeToStr(dt);
  return s;
}

std::string Trim(std::string_view s) {
  // Bytes are compared as unsigned; as signed chars, UTF-8 bytes of Cyrillic letters would count
  // as blanks and be cut off.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}


std::optional<int64_t> TryStrToInt(std::string_view s) {
  // Like the platform: optional blanks before, sign, decimal or $hex digits.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') { base = 16; ++i; }
  else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
  // A sign or a prefix with no digits after it is refused.
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int dgt;
    if (c >= '0' && c <= '9') dgt = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + dgt;
    if (v > (1ull << 63)) return std::nullopt;
  }
  // 2^63 is accepted only with a minus, where it is INT64_MIN.
  if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

std::optional<double> TryStrToFloat(std::string_view text) {
  std::string s = Trim(text);
  if (s.empty()) return std::nullopt;
  // Either decimal mark is accepted. The character filter keeps out words such as "inf" and "nan"
  // and the hex forms that strtod would take.
  for (char& c : s) {
    if (c == ',') c = '.';
    else if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Leftover characters mean a malformed number, such as "1.2.3" or "1e".
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::optional<DateTime> TryStrToDateTime(std::string_view text) {
  std::string s = Trim(text);
  int d = 0, m = 0, y = 0, hh = 0, nn = 0, ss = 0;
  int used = 0;
  int year_from = 0;
  // The %n marks don't count in the result, so 3 means day, month and year were all read; they
  // record where the year starts and ends.
  if (std::sscanf(s.c_str(), "%d.%d.%n%d%n", &d, &m, &year_from, &y, &used) != 3) return std::nullopt;
  // Only a year of one or two digits is taken as this century's, as the
  // platform reads dates: 0001 is the year 1.
  size_t year_digits = 0;
  // Counts digits, not the span, because %d may have skipped blanks before the year.
  for (int i = year_from; i < used; ++i)
    if (s[static_cast<size_t>(i)] >= '0' && s[static_cast<size_t>(i)] <= '9') ++year_digits;
  if (year_digits <= 2 && y < 100) y += 2000;
  std::string rest = Trim(std::string_view(s).substr(used));
  if (!rest.empty()) {
    int used2 = 0;
    // Anything after the date must be a time with at least hours and minutes.
    int n = std::sscanf(rest.c_str(), "%d:%d%n", &hh, &nn, &used2);
    if (n != 2) return std::nullopt;
    std::string_view tail = std::string_view(rest).substr(used2);
    if (!tail.empty()) {
      int used3 = 0;
      // The length check refuses text after the seconds.
      if (std::sscanf(std::string(tail).c_str(), ":%d%n", &ss, &used3) != 1 ||
          used3 != static_cast<int>(tail.size()))
        return std::nullopt;
    }
  }
  if (!IsValidDate(y, m, d) || hh < 0 || hh > 23 || nn < 0 || nn > 59 || ss < 0 || ss > 59) return std::nullopt;
  return DateTime{y, m, d, hh, nn, ss, 0};
}

std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view by) {
  // An empty search text would match at every position without moving forward, and the loop would
  // never end.
  if (what.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t f = text.find(what, pos);
    if (f == std::string_view::npos) break;
    out.append(text.substr(pos, f - pos));
    out.append(by);
    // Continues after the match in the source, so inserted text is not searched again: "a" by "aa"
    // ends normally.
    pos = f + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace qen
