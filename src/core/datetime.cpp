/*
 * Reads the clock, checks calendar dates and converts date fields to plain counts of days or
 * seconds and back. DaysSinceEpoch and FromDays are inverses for valid dates, and the weekday and
 * seconds functions rest on them, so a change to one must be matched in the other. Now alone deals
 * with a time zone: it splits the system clock into local fields.
 */
#include "core/datetime.h"

#include <chrono>
#include <ctime>

namespace qen {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool IsValidDate(int y, int m, int d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

DateTime DateTime::Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000)};
}

// Civil calendar conversions (proleptic Gregorian).
int64_t DateTime::DaysSinceEpoch() const {
  // Counting years from March puts the leap day last, so one formula covers the month lengths. For
  // 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, result 0.
  int y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = static_cast<unsigned>(month + (month > 2 ? -3 : 9));
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

DateTime DateTime::FromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing; otherwise the last day of a leap cycle would spill
  // into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  DateTime r;
  r.year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  r.month = static_cast<int>(m);
  r.day = static_cast<int>(d);
  return r;
}

int DateTime::DayOfWeek() const {
  int64_t days = DaysSinceEpoch();  // 1970-01-01 was a Thursday (5)
  int64_t w = (days + 4) % 7;       // 0 = Sunday
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

int64_t DateTime::ToSeconds() const {
  return DaysSinceEpoch() * 86400 + hour * 3600 + minute * 60 + second;
}

DateTime DateTime::FromSeconds(int64_t s) {
  // Rounds down to the earlier day, keeping rest within 0..86399: -1 becomes day -1 at 23:59:59.
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rest = s - days * 86400;
  DateTime r = FromDays(days);
  r.hour = static_cast<int>(rest / 3600);
  r.minute = static_cast<int>(rest / 60 % 60);
  r.second = static_cast<int>(rest % 60);
  return r;
}

}  // namespace qen
