/*
 * ReadInfoLines turns one request into timed lines, synchronously. TInfoReadThread keeps a
 * one-slot mailbox, FWaiting, under FLock: Post overwrites the slot and wakes the worker. Execute
 * takes the slot and reads outside the lock. It delivers unless a newer request arrived in the
 * meantime. Delivery runs on the worker thread, so the callback must hand the result on to its own
 * thread.
 */
#include "ui/info/info_reader.h"

#include <chrono>

#include "metadata/exif_present.h"
#include "metadata/id3.h"
#include "core/file_functions.h"

namespace fv {

TInfoReadResult ReadInfoLines(const TInfoReadRequest& request) {
    const auto t0 = std::chrono::steady_clock::now();
    TInfoReadResult r;
    r.Generation = request.Generation;
    try {
        // An empty path or a missing file gives Ok false with no lines, and no exception.
        if (!request.Path.empty() && FileExists(request.Path)) {
            if (request.Kind == 6) {
                std::string error;
                std::string text = LoadId3Info(request.Path, &error);
                // one "%-16s : %s\r\n" line per text frame
                size_t start = 0;
                // Splits on '\n', strips a trailing '\r' and skips empty lines, so "A : x\r\n\r\nB
                // : y" gives two lines.
                while (start < text.size()) {
                    size_t end = text.find('\n', start);
                    if (end == std::string::npos) end = text.size();
                    std::string line = text.substr(start, end - start);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (!line.empty()) r.Lines.push_back(std::move(line));
                    start = end + 1;
                }
                // The lines parsed before an error are kept; only Ok reports the failure.
                r.Ok = error.empty();
            } else {
                // Every kind other than music goes through ListExif; the flag passed is true only
                // for kind 1.
                ListExif(request.Path, request.Kind == 1, "%-17s:%s", "---", r.Lines);
                r.Ok = true;
            }
        }
    } catch (const std::exception&) {
        // a damaged file lists nothing
        r.Lines.clear();
        r.Ok = false;
    }
    // The time is measured on every path, failures included.
    r.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

void TInfoReadThread::Post(TInfoReadRequest request) {
    {
        std::lock_guard g(FLock);
        // With one slot, two posts before the worker wakes leave only the second.
        FWaiting = std::move(request);
    }
    FCond.notify_all();
}

void TInfoReadThread::Execute() {
    while (!Terminated()) {
        TInfoReadRequest job;
        {
            std::unique_lock g(FLock);
            // the termination request is a flag only: look at it now and then
            while (!Terminated() && !FWaiting) FCond.wait_for(g, std::chrono::milliseconds(50));
            if (Terminated()) return;
            // Taking and clearing the slot under the lock lets Post fill it again while this job
            // is read without the lock.
            job = std::move(*FWaiting);
            FWaiting.reset();
        }
        TInfoReadResult r = ReadInfoLines(job);
        FReads.fetch_add(1);
        // Checked again after the slow read, so a thread being destroyed never delivers.
        if (Terminated()) return;
        {
            // a newer request came while this one was read: its result would be dropped anyway
            std::lock_guard g(FLock);
            if (FWaiting) continue;
        }
        // FDeliver runs on this worker thread.
        if (FDeliver) FDeliver(std::move(r));
    }
}

}  // namespace fv
