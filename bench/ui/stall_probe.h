// The UI-thread stall probe of the user-interface benchmarks: a 5 ms timer on the UI thread
// records how late each tick fires while a scenario runs, and the stall watch's records of the
// same time say what was running. Prints "bench:" lines per scenario and overall.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/main/stall_watch.h"

namespace fv::bench {

constexpr int kProbeTickMs = 5;

// how late the 5 ms timer fires, per scenario
class TProbe {
public:
    // tag: a word in every figure's name after "ui_stall_" ("1m": ui_stall_1m_max_ms), none by default
    explicit TProbe(const char* tag = "") : FTag(*tag ? std::string("_") + tag : std::string()) {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(kProbeTickMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            qint64 now = FClock.nsecsElapsed();
            double late = (now - FLast) / 1e6 - kProbeTickMs;
            FLast = now;
            if (FOn) FLate.push_back(std::max(0.0, late));
        });
        FClock.start();
        FTimer.start();
    }
    void Begin(const char* name) {
        FName = name;
        FLate.clear();
        FStalls.clear();
        FLast = FClock.nsecsElapsed();
        FOn = true;
    }
    void Stall(const TStallRecord& r) {
        if (FOn) FStalls.push_back(r);
    }
    void End(bool complete, const char* what) {
        FOn = false;
        std::vector<double> v = FLate;
        std::sort(v.begin(), v.end());
        double mx = v.empty() ? 0 : v.back();
        double p99 = v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
        std::printf("%s: %s, %zu ticks, late max %.1f ms, p99 %.1f ms\n", FName, complete ? what : "INCOMPLETE",
                    v.size(), mx, p99);
        std::sort(FStalls.begin(), FStalls.end(), [](auto& a, auto& b) { return a.Ms > b.Ms; });
        for (size_t i = 0; i < FStalls.size() && i < 6; ++i) std::printf("  %s\n", StallLogText(FStalls[i]).c_str());
        std::printf("bench: ui_stall%s_max_ms_%s = %.1f ms\n", FTag.c_str(), FName, mx);
        std::printf("bench: ui_stall%s_p99_ms_%s = %.1f ms\n", FTag.c_str(), FName, p99);
        FAll.insert(FAll.end(), FLate.begin(), FLate.end());
        FLastMax = mx;
        FLastP99 = p99;
    }
    // the worst lateness of the scenario that ended last
    double LastMax() const { return FLastMax; }
    double LastP99() const { return FLastP99; }
    void Overall() const {
        std::vector<double> v = FAll;
        std::sort(v.begin(), v.end());
        double mx = v.empty() ? 0 : v.back();
        double p99 = v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
        std::printf("bench: ui_stall%s_max_ms = %.1f ms\n", FTag.c_str(), mx);
        std::printf("bench: ui_stall%s_p99_ms = %.1f ms\n", FTag.c_str(), p99);
    }

private:
    std::string FTag;
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    double FLastMax = 0, FLastP99 = 0;
    bool FOn = false;
    const char* FName = "";
    std::vector<double> FLate, FAll;
    std::vector<TStallRecord> FStalls;
};

}  // namespace fv::bench
