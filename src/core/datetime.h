#pragma once
// A calendar date and time of day in local time, as the pharmacy database and
// the formats of the program know it. No time zone arithmetic is needed.
#include <compare>  // the defaulted operator<=> (clang does not include it by itself)
#include <cstdint>

namespace qen {

struct DateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;

  static DateTime Now();
  static DateTime FromDate(int y, int m, int d) { return DateTime{y, m, d, 0, 0, 0, 0}; }

  bool HasTime() const { return hour || minute || second || msec; }
  // 1 = Sunday .. 7 = Saturday.
  int DayOfWeek() const;
  // Days since 1970-01-01 and back.
  int64_t DaysSinceEpoch() const;
  static DateTime FromDays(int64_t days);
  // Seconds since 1970-01-01 00:00 of this local calendar time (no zone).
  int64_t ToSeconds() const;
  static DateTime FromSeconds(int64_t seconds);
  // The zero date-time of the platform (30.12.1899).
  static DateTime Zero() { return DateTime{}; }

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);

}  // namespace qen
