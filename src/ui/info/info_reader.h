#pragma once
// The reader behind the EXIF frame: the EXIF lines of a photo or the ID3 lines of a music file
// are read on a thread of their own, never on the user-interface thread. Only the newest request
// counts: a request replaces the one still waiting, and a result whose request is no longer the
// newest is dropped by the frame (its generation is older).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/threads.h"

namespace fv {

struct TInfoReadRequest {
    uint64_t Generation = 0;
    std::string Path;
    int Kind = 1;  // item kind: 6 music (ID3), 1 JPEG, others through the EXIF reader as well
};

struct TInfoReadResult {
    uint64_t Generation = 0;
    bool Ok = false;  // the file was read (a file without EXIF gives Ok with no lines)
    std::vector<std::string> Lines;
    double Ms = 0;    // time the read took
};

// the lines of one file, as the frame lists them ("%-17s:%s", "---" for an empty value)
TInfoReadResult ReadInfoLines(const TInfoReadRequest& request);

class TInfoReadThread : public TThreadObject {
public:
    using TDeliver = std::function<void(TInfoReadResult)>;
    explicit TInfoReadThread(TDeliver deliver) : FDeliver(std::move(deliver)) {}
    ~TInfoReadThread() override {
        Terminate();
        FCond.notify_all();
        WaitFor();
    }
    std::string ClassName() const override { return "TInfoReadThread"; }
    // replaces a request that has not started yet
    void Post(TInfoReadRequest request);
    int ReadsDone() const { return FReads.load(); }

protected:
    void Execute() override;

private:
    TDeliver FDeliver;
    std::mutex FLock;
    std::condition_variable FCond;
    std::optional<TInfoReadRequest> FWaiting;
    std::atomic<int> FReads{0};
};

}  // namespace fv
