#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/datetime.h"
#include "../time_zone.h"

using namespace fv;

namespace {

using fv::test::TZone;

// what the conversion must give: localtime_r for every second, no cache
TDateTime Reference(double unixSeconds) {
    const double whole = std::floor(unixSeconds);
    const time_t t = static_cast<time_t>(whole);
    struct tm lt {};
    localtime_r(&t, &lt);
    return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec) +
           (unixSeconds - whole) / kSecsPerDay;
}

// every 7 min 13 s over a whole year, each second of the two hours around each change of offset
int Mismatches(int64_t from, int64_t to) {
    int bad = 0;
    auto check = [&](int64_t t) {
        const double u = static_cast<double>(t) + 0.25;
        if (UnixToLocalDateTime(u) != Reference(u)) ++bad;
    };
    long lastOffset = 0;
    for (int64_t t = from; t < to; t += 433) {
        const time_t tt = static_cast<time_t>(t);
        struct tm lt {};
        localtime_r(&tt, &lt);
        if (t != from && lt.tm_gmtoff != lastOffset)
            for (int64_t s = t - 3600 - 433; s < t + 3600; ++s) check(s);
        lastOffset = lt.tm_gmtoff;
        check(t);
    }
    return bad;
}

}  // namespace

// File times are turned into local time with a cached offset per hour; the cache must never show
// through: each zone, its changes of offset (whole hours, half hours, 45 minutes) and a zone
// switched in the middle of the same thread give exactly what localtime_r gives.
TEST(LocalTime, FileTimesMatchTheZoneEverySecondAcrossChangesOfOffset) {
    const int64_t y2024 = 1704067200, y2025 = 1735689600;  // 2024-01-01, 2025-01-01 UTC
    TZone zone("UTC");
    for (const char* tz : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "Asia/Kathmandu",
                           "Pacific/Chatham", "Asia/Tokyo", "UTC"}) {
        zone.Set(tz);
        EXPECT_EQ(Mismatches(y2024, y2025), 0) << tz;
    }
    // the same instant, zone switched back and forth: the answer follows at once
    const double summer = 1719835200.0;  // 2024-07-01 12:00 UTC
    zone.Set("Asia/Tokyo");
    const TDateTime tokyo = UnixToLocalDateTime(summer);
    zone.Set("Europe/Berlin");
    const TDateTime berlin = UnixToLocalDateTime(summer);
    EXPECT_NEAR((tokyo - berlin) * 24, 7.0, 1e-6);
    zone.Set("Asia/Tokyo");
    EXPECT_EQ(UnixToLocalDateTime(summer), tokyo);
    // before 1970 and a second before a day's end
    zone.Set("Europe/Berlin");
    for (double u : {-1.0, -86401.5, 86399.75, -2208988800.0}) EXPECT_EQ(UnixToLocalDateTime(u), Reference(u)) << u;
}
