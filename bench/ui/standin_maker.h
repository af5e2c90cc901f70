// A stand-in for the thumbnail maker of the window benchmarks whose library has no files behind
// its photos: on a thread of its own, as the maker works, it stores a camera-like JPEG of the size
// asked for into the engine's cache for each photo the grid asks for, and tells the grid on the UI
// thread that the picture is stored. A new range goes to the front of the queue (what is on screen
// now first), the rest keeps its place, as with the maker. The encoding of the pictures and the
// writes into the cache's ring stay off the UI thread, so a stall probe measures the browser.
#pragma once

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../../tests/image/exif_test_jpeg.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "platform/stream.h"
#include "thumbs/catalog_image_cache.h"
#include "ui/grid/catalog_grid.h"
#include "ui_bench_common.h"

namespace fv::bench {

class TStandInMaker {
public:
    TStandInMaker(TFrameCatalogDG* grid, TCatalogImageCacheMaster* cache) : FGrid(grid), FCache(cache) {
        FThread = std::thread([this] { Run(); });
        grid->SetThumbnailRequest([this](const std::vector<TCatalogItem*>& asked, int size) { Request(asked, size); });
    }
    ~TStandInMaker() { Stop(); }
    TStandInMaker(const TStandInMaker&) = delete;
    TStandInMaker& operator=(const TStandInMaker&) = delete;

    // ends the thread (what is queued is dropped); the grid must not ask again afterwards
    void Stop() {
        {
            std::lock_guard g(FLock);
            if (FStop) return;
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
        FGrid->SetThumbnailRequest(nullptr);
    }

    int Stored() const { return FStored.load(); }

private:
    struct TJob {
        TCatalogItem* Item;
        int Size;
    };

    void Request(const std::vector<TCatalogItem*>& asked, int size) {
        {
            std::lock_guard g(FLock);
            std::unordered_set<TCatalogItem*> now(asked.begin(), asked.end());
            std::deque<TJob> q;
            for (TCatalogItem* it : asked) q.push_back({it, size});
            for (const TJob& j : FQueue)
                if (!now.count(j.Item)) q.push_back(j);
            FQueue.swap(q);
        }
        FWake.notify_one();
    }

    const std::vector<uint8_t>& Picture(TCatalogItem* it, int size) {
        auto& variants = FMade[size];
        if (variants.empty())
            for (uint32_t k = 0; k < 6; ++k)
                variants.push_back(testutil::MakeExifJpeg(CameraPicture(size, size * 3 / 4, 11u + k), 1, nullptr, 85));
        return variants[it->RuntimeId() % variants.size()];
    }

    void Run() {
        for (;;) {
            TJob job;
            {
                std::unique_lock lk(FLock);
                FWake.wait(lk, [this] { return FStop || !FQueue.empty(); });
                if (FStop) return;
                job = FQueue.front();
                FQueue.pop_front();
            }
            if (FCache->CachedSizeOf(job.Item) >= job.Size) continue;
            TMemoryStream ms(Picture(job.Item, job.Size));
            if (FCache->AddCatalogStream(job.Item, &ms, job.Size)) ++FStored;
            QMetaObject::invokeMethod(
                FGrid, [grid = FGrid, it = job.Item] { grid->CatalogItemChanged(it, cuThumbnailStored); },
                Qt::QueuedConnection);
        }
    }

    TFrameCatalogDG* FGrid;  // outlives the thread: Stop comes first
    TCatalogImageCacheMaster* FCache;
    std::map<int, std::vector<std::vector<uint8_t>>> FMade;  // the thread's own
    std::atomic<int> FStored{0};
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TJob> FQueue;
    bool FStop = false;
    std::thread FThread;
};

}  // namespace fv::bench
