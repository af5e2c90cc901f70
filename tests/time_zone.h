#pragma once
// A fixed time zone for the length of a test; the zone before it comes back at the end.
#include <cstdlib>
#include <ctime>
#include <string>

namespace fv::test {

struct TZone {
    std::string Old;
    bool Had = false;
    explicit TZone(const char* tz) { Set(tz); }
    // another zone within the same test (the first zone's predecessor still comes back)
    void Set(const char* tz) {
        if (!Had)
            if (const char* o = std::getenv("TZ")) Old = o, Had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TZone() {
        if (Had) setenv("TZ", Old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    TZone(const TZone&) = delete;
    TZone& operator=(const TZone&) = delete;
};

}  // namespace fv::test
