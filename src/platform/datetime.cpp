/*
 * Converts between calendar fields, Unix seconds and TDateTime values, and formats those values as
 * text. A TDateTime holds whole days counted from the day whose value is kUnixDateDelta, which is
 * 1970-01-01, and the time of day as the fraction. Decoding rounds to milliseconds before it
 * splits the value into fields. Local-time conversion goes through LocalFields, a per-thread
 * one-hour cache in front of localtime_r. Now() returns a fixed value once SetNowForTesting has
 * stored a nonzero one.
 */
#include "platform/datetime.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <cstdio>

namespace fv {

bool IsLeapYear(int year) { return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0)); }

// Returns 0 for a month outside 1..12, so TryEncodeDate's day check then rejects any day.
int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// days from civil (Howard Hinnant's algorithm), relative to 1970-01-01
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so a leap day falls at the end of its year. Worked example for
    // 2000-03-01: era 5, yoe 0, doy 0, giving 5*146097 - 719468 = 11017, which is 10957 days to
    // 2000-01-01 plus 60.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is minus the result for 0000-03-01, so the count starts at 1970-01-01.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. It first shifts z so that day 0 is 0000-03-01, then takes 400-year
// eras of 146097 days, using floor division for negative z.
static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    // Also rejects days that the month lacks: 2023-02-29 fails because DaysInMonth returns 28.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) + kUnixDateDelta;
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    out = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    TDateTime d = 0, t = 0;
    // An invalid date gives 0. An invalid time leaves t at 0, so only the date is kept.
    if (!TryEncodeDate(year, month, day, d)) return 0;
    TryEncodeTime(hour, minute, second, msec, t);
    return d >= 0 ? d + t : d - t;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    TDateTimeParts p;
    // round to the nearest millisecond first, so a value a hair below a full second decodes as that second
    double ms = std::round(value * kMSecsPerDay);
    // Truncating division splits off whole days. For negative values the remainder is made
    // positive, so the time counts forward from the date's midnight.
    int64_t totalMs = static_cast<int64_t>(ms);
    int64_t days = totalMs / 86400000;
    int64_t rem = totalMs % 86400000;
    if (rem < 0) {
        // negative values: the fraction counts forward from the date's midnight
        rem = -rem;
    }
    CivilFromDays(days - static_cast<int64_t>(kUnixDateDelta), p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(rem / 3600000);
    p.Minute = static_cast<int>(rem / 60000 % 60);
    p.Second = static_cast<int>(rem / 1000 % 60);
    p.MilliSecond = static_cast<int>(rem % 1000);
    // With 1970-01-01 as 4, DayOfWeek 0 is Sunday. Adding 7 fixes C++'s negative remainder for
    // days before 1970.
    int64_t dow = (days - static_cast<int64_t>(kUnixDateDelta) + 4) % 7;  // 1970-01-01 was a Thursday
    if (dow < 0) dow += 7;
    p.DayOfWeek = static_cast<int>(dow);
    return p;
}

namespace {

// The offset of local time from UTC for one hour of Unix time, kept per thread: a folder scan
// converts thousands of file times that mostly fall in a few hours, and localtime_r costs far
// more than the arithmetic. An hour is cached only when its first and last second have the same
// offset (no zone change inside it), and the cache is keyed by the zone tzset() last loaded.
struct TLocalHour {
    // INT64_MIN marks an empty cache, because no hour starts there.
    int64_t Start = INT64_MIN;
    long Offset = 0;
    // The zone names are compared as pointers. If tzset() loads another zone, the check at 126
    // sees a change and the cached hour is dropped.
    const char* Std = nullptr;
    const char* Dst = nullptr;
    long Zone = 0;
};
thread_local TLocalHour gLocalHour;

bool LocalFields(time_t t, struct tm& out) {
    // Floors t to the start of its hour, also for negative t: t = -1 gives start = -3600.
    const int64_t start = static_cast<int64_t>(t) - (((static_cast<int64_t>(t) % 3600) + 3600) % 3600);
    TLocalHour& c = gLocalHour;
    const bool sameZone = c.Std == tzname[0] && c.Dst == tzname[1] && c.Zone == timezone;
    if (!(sameZone && c.Start == start)) {
        // A cache miss returns localtime_r's full result. The cache is filled only when both ends
        // of the hour have the same offset as t.
        if (!localtime_r(&t, &out)) return false;
        const time_t first = static_cast<time_t>(start), last = static_cast<time_t>(start + 3599);
        struct tm a {}, b {};
        // tzname and timezone are read after localtime_r, which loads the zone on first use
        if (localtime_r(&first, &a) && localtime_r(&last, &b) && a.tm_gmtoff == b.tm_gmtoff &&
            a.tm_gmtoff == out.tm_gmtoff) {
            c.Start = start;
            c.Offset = out.tm_gmtoff;
            c.Std = tzname[0];
            c.Dst = tzname[1];
            c.Zone = timezone;
        } else {
            c.Start = INT64_MIN;
        }
        return true;
    }
    const int64_t local = static_cast<int64_t>(t) + c.Offset;
    // Floor division: local = -1 gives days = -1 and sod = 86399. On this path only the date, time
    // and tm_gmtoff fields are set, and the rest stay zero.
    const int64_t days = (local >= 0 ? local : local - 86399) / 86400;
    const int64_t sod = local - days * 86400;
    int y, m, d;
    CivilFromDays(days, y, m, d);
    out = {};
    out.tm_year = y - 1900;
    out.tm_mon = m - 1;
    out.tm_mday = d;
    out.tm_hour = static_cast<int>(sod / 3600);
    out.tm_min = static_cast<int>(sod / 60 % 60);
    out.tm_sec = static_cast<int>(sod % 60);
    out.tm_gmtoff = c.Offset;
    return true;
}

}  // namespace

TDateTime UnixToLocalDateTime(double unixSeconds) {
    // Floors rather than truncates, so -1.25 yields second -2 plus 0.75 s carried as a day
    // fraction.
    double whole = std::floor(unixSeconds);
    time_t t = static_cast<time_t>(whole);
    struct tm lt {};
    LocalFields(t, lt);
    TDateTime v = EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return v + (unixSeconds - whole) / kSecsPerDay;
}

double LocalDateTimeToUnix(TDateTime value) {
    TDateTimeParts p = DecodeDateTime(value);
    struct tm lt {};
    lt.tm_year = p.Year - 1900;
    lt.tm_mon = p.Month - 1;
    lt.tm_mday = p.Day;
    lt.tm_hour = p.Hour;
    lt.tm_min = p.Minute;
    lt.tm_sec = p.Second;
    // -1 lets mktime decide whether daylight saving time applies to that local time.
    lt.tm_isdst = -1;
    time_t t = mktime(&lt);
    return static_cast<double>(t) + p.MilliSecond / 1000.0;
}

namespace {
// 0 means no fixed time, so SetNowForTesting(0) returns Now() to the clock.
std::atomic<double> gFixedNow{0};
}  // namespace

void SetNowForTesting(TDateTime fixed) { gFixedNow.store(fixed); }

TDateTime Now() {
    if (const double fixed = gFixedNow.load(); fixed != 0) return fixed;
    auto now = std::chrono::system_clock::now();
    double secs = std::chrono::duration<double>(now.time_since_epoch()).count();
    return UnixToLocalDateTime(secs);
}

std::string FormatTimestamp(TDateTime value) {
    TDateTimeParts p = DecodeDateTime(value);
    char buf[40];
    // The result always has a three-digit millisecond field, e.g. "2000/03/01 12:00:00.000". That
    // needs 23 bytes for four-digit years, well inside buf.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second, p.MilliSecond);
    return buf;
}

std::string FormatDateTimeText(TDateTime value) {
    TDateTimeParts p = DecodeDateTime(value);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
    return buf;
}

std::string FormatDateCompact(TDateTime value) {
    TDateTimeParts p = DecodeDateTime(value);
    char buf[16];
    // Gives eight digits such as "20000301", which fits buf with its terminator.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.Year, p.Month, p.Day);
    return buf;
}

}  // namespace fv
