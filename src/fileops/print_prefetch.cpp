/*
 * Decodes a page's pictures on several threads before the page is drawn. Prefetch runs every cell
 * through RenderPrintCell on a canvas that measures text but draws nothing, with this object as
 * the picture source; while recording, GetPicture notes each request the wrapped source allows to
 * run concurrently and answers false. Those requests are then decoded by helper threads plus the
 * calling thread, which share an atomic index into the list. In the real run, GetPicture hands out
 * each matching decoded picture once and passes anything else to the wrapped source.
 */
#include "fileops/print_prefetch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/os_thread.h"

namespace fv {

namespace {

// draws nothing; text is measured by the real canvas so that captions take the same room
class TMeasureCanvas : public TPrintCanvas {
public:
    explicit TMeasureCanvas(TPrintCanvas& real) : FReal(real) {}
    void FillRect(const TPrintRect&, uint32_t) override {}
    void FrameRect(const TPrintRect&, uint32_t, bool) override {}
    void DrawPicture(const TBitmap&, const TPrintRect&, const TPrintRect&) override {}
    void SetFont(const TPrintFontSpec& font) override { FReal.SetFont(font); }
    int TextHeight() override { return FReal.TextHeight(); }
    int TextWidth(const std::string& text) override { return FReal.TextWidth(text); }
    void DrawText(const TPrintRect&, const std::string&, uint16_t) override {}
    double DeviceToBitmapScale() const override { return FReal.DeviceToBitmapScale(); }
    bool Cancelled() const override { return FReal.Cancelled(); }

private:
    TPrintCanvas& FReal;
};

}  // namespace

// hardware_concurrency may answer 0, so at least one core is assumed.
TPrefetchedPictures::TPrefetchedPictures(TPrintPictureSource& source, int threads) : FSource(source) {
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // FV_PRINT_DECODE_THREADS caps the threads (1: one picture after the other), for measuring
    if (const char* env = std::getenv("FV_PRINT_DECODE_THREADS")) {
        const int cap = std::atoi(env);
        if (cap > 0) cores = std::min(cores, cap);
    }
    // An explicit thread count wins over the environment cap; either way the result is clamped to
    // 1..16, e.g. 8 cores with the variable at 2 give 2 threads, and threads = 32 gives 16.
    FThreads = std::clamp(threads > 0 ? threads : cores, 1, 16);
}

void TPrefetchedPictures::Prefetch(TPrintCanvas& canvas, const TPrintRect& area, const std::vector<TCatalogItem*>& items,
                                   int quality, const TImagePrintSetting& s, const TPrinterInfoRec& info,
                                   const std::function<bool()>& stop) {
    FWanted.clear();
    // With one thread or one item nothing can run side by side; the list stays empty, so every
    // request goes straight to the source.
    if (FThreads < 2 || items.size() < 2) return;
    TMeasureCanvas measure(canvas);
    FRecording = true;
    try {
        for (size_t k = 0; k < items.size(); ++k)
            RenderPrintCell(measure, PrintCellRect(area, s, static_cast<int>(k)), items[k], quality, s, info, *this);
    } catch (...) {
        FRecording = false;
        FWanted.clear();
        throw;
    }
    FRecording = false;
    const size_t n = FWanted.size();
    if (n == 0) return;
    std::atomic<size_t> next{0};
    const auto work = [&](bool lower) {
        if (lower) LowerCurrentThreadPriority(5);
        // Each worker claims the next unclaimed index until all are claimed or stop() answers
        // true; i is assigned only when stop() has answered false.
        for (size_t i; !(stop && stop()) && (i = next++) < n;) {
            TWanted& w = FWanted[i];
            try {
                // Done is set only when the call returned; an entry whose decode threw stays not
                // done and is skipped in the real run.
                w.Ok = FSource.GetPicture(w.Item, w.Quality, w.Width, w.Height, s, w.Picture) && !w.Picture.Empty();
                w.Done = true;
            } catch (...) {
                // asked again in the real run, where the failure is handled as always
                w.Picture = TBitmap();
            }
        }
    };
    std::vector<std::thread> pool;
    // The calling thread is one of the workers, hence the minus one; n is at least 1 here, e.g. 3
    // wanted with 8 threads gives 2 helpers.
    const size_t helpers = std::min(n, static_cast<size_t>(FThreads)) - 1;
    for (size_t i = 0; i < helpers; ++i) {
        try {
            pool.emplace_back(work, true);
        } catch (const std::exception&) {
            break;  // fewer helpers: the rest is decoded here
        }
    }
    work(false);
    // The workers refer to locals of this call (next, s), so every helper must be joined before
    // returning.
    for (std::thread& t : pool) t.join();
}

bool TPrefetchedPictures::GetPicture(TCatalogItem* item, int quality, int neededWidth, int neededHeight,
                                     const TImagePrintSetting& setting, TBitmap& picture) {
    if (FRecording) {
        if (item && FSource.ConcurrentPicture(item)) {
            TWanted w;
            w.Item = item;
            w.Quality = quality;
            w.Width = neededWidth;
            w.Height = neededHeight;
            FWanted.push_back(std::move(w));
        }
        // Answering false makes the dry-run cell lay out as one without a picture, so no decoding
        // happens during recording.
        return false;
    }
    // A picture matches only with the same item, quality and size; Taken lets each entry be handed
    // out once, so a second request for the same item and size falls through to the source.
    for (TWanted& w : FWanted) {
        if (w.Taken || !w.Done || w.Item != item || w.Quality != quality || w.Width != neededWidth ||
            w.Height != neededHeight)
            continue;
        w.Taken = true;
        picture = std::move(w.Picture);
        w.Picture = TBitmap();
        return w.Ok;
    }
    return FSource.GetPicture(item, quality, neededWidth, neededHeight, setting, picture);
}

}  // namespace fv
