/*
 * Changes a photo's shooting date in two layers. ComposeShootingDate builds the new date from the
 * chosen parts, and ChangeFileShootingDate applies it to one file: it rewrites the date inside the
 * file or, when the file holds none, sets the file's modification time, then reports what
 * happened. TExifDateChanger runs that for each catalog item on its own thread, holding the owning
 * folder's scan lock while the file and the item change, and raises the catalog events afterwards.
 * The paths it wrote are collected so that each file system is flushed once before the thread
 * reports its finish.
 */
#include "library/exif_date_changer.h"

#include <cmath>
#include <set>

#include "core/log.h"
#include "library/catalog_item.h"
#include "library/catalog_updater.h"
#include "library/folder.h"
#include "metadata/exif_date_rewrite.h"
#include "platform/file_sys.h"
#include "platform/photo_write.h"

namespace fv {

// Example with flags dcMonth: old 2023-01-31 14:00:00 and target 2024-04-10 09:30:00 give year
// 2023, month 4 and day 31 clamped to 30, with the old time kept, so the result is 2023-04-30
// 14:00:00.
TDateTime ComposeShootingDate(TDateTime old, TDateTime target, uint8_t flags) {
    const TDateTimeParts o = DecodeDateTime(old), t = DecodeDateTime(target);
    const int year = (flags & dcYear) ? t.Year : o.Year;
    const int month = (flags & dcMonth) ? t.Month : o.Month;
    int day = (flags & dcDay) ? t.Day : o.Day;
    const int last = DaysInMonth(year, month);
    if (day > last) day = last;
    const TDateTimeParts& time = (flags & dcTime) ? t : o;
    return EncodeDateTime(year, month, day, time.Hour, time.Minute, time.Second);
}

namespace {

// dates compared to the second (what the file keeps)
bool SameSecond(TDateTime a, TDateTime b) { return std::llround(a * kSecsPerDay) == std::llround(b * kSecsPerDay); }

// the rewritten file's facts in the catalog's own terms, so that the next listing finds them unchanged
void ReadBackFileFacts(const std::string& path, TDateChangeResult& res) {
    TFileFacts f;
    // On a failed read, or when the path is not a regular file, the result keeps FileTime 0 and
    // FileSize -1, which callers treat as unread.
    if (!ReadFileFacts(path, f) || !f.IsFile) return;
    res.FileTime = CatalogFileTime(f.MTimeSec, f.MTimeNsec);
    res.FileSize = f.Size;
}

}  // namespace

TDateChangeResult ChangeFileShootingDate(const std::string& path, bool isJpeg, TDateTime old, TDateTime target,
                                         uint8_t flags) {
    TDateChangeResult res;
    res.NewDate = ComposeShootingDate(old, target, flags);
    // A change below one second counts as none, and the result keeps the old value exactly so that
    // the item's date does not drift by a fraction.
    if (SameSecond(res.NewDate, old)) {
        res.NewDate = old;
        return res;
    }
    std::string why;
    switch (RewriteShootingDate(path, isJpeg, res.NewDate, &why)) {
    case TDateRewrite::Rewritten:
        res.Outcome = TDateChange::Rewritten;
        ReadBackFileFacts(path, res);
        return res;
    case TDateRewrite::Failed:
        res.Outcome = TDateChange::Failed;
        res.Error = why;
        res.NewDate = old;
        return res;
    case TDateRewrite::NoDate:
        break;
    }
    // no date inside the file: the file's own date is the shooting date
    const double unix = std::round(LocalDateTimeToUnix(res.NewDate));
    int64_t storedSec = 0;
    int32_t storedNsec = 0;
    if (WriteModificationTime(path, static_cast<int64_t>(unix), 0, storedSec, storedNsec) != TFileTimeResult::Ok) {
        res.Outcome = TDateChange::Failed;
        res.Error = "the file's date cannot be set";
        res.NewDate = old;
        return res;
    }
    res.Outcome = TDateChange::FileTimeSet;
    // The new date is the time the file system reports it stored, not the requested one, so a file
    // system with a coarser clock leaves the item dated as the file really is.
    res.FileTime = CatalogFileTime(storedSec, storedNsec);
    res.NewDate = res.FileTime;
    ReadBackFileFacts(path, res);
    return res;
}

void FlushFileSystemsOf(const std::vector<std::string>& paths) {
    std::set<uint64_t> done;
    for (const std::string& p : paths) {
        TFileFacts f;
        // Files are grouped by the device number in their facts: the insert fails for a device
        // already flushed, and a file whose facts cannot be read is skipped.
        if (!ReadFileFacts(p, f) || !done.insert(f.Device).second) continue;
        FlushFileSystemOf(p);
    }
}

TExifDateChanger::TExifDateChanger(std::vector<TCatalogItem*> items, TDateTime target, uint8_t flags)
    : FItems(std::move(items)), FTarget(target), FFlags(flags) {}

TExifDateChanger::~TExifDateChanger() { TerminateAndWait(); }

void TExifDateChanger::DoChangeExifDate(TCatalogItem* item) {
    // a remote photo (the wireless card's) has no file here to rewrite
    if (item->IsRemoteItem())
        throw EExifDateChangeError(Format("%s: not a file of this computer", item->GetFileName().c_str()));
    const std::string path = item->GetFullPath();
    // the folder's listing waits while the file is replaced and its item told
    TFolder* owner = item->GetOwner();
    std::unique_lock<std::mutex> scan;
    if (owner) scan = owner->LockScan();
    // The composition starts from the item's current shooting date, so with partial flags each
    // item keeps its own unselected parts.
    TDateChangeResult r = ChangeFileShootingDate(path, item->IsJpeg(), item->GetShootingDate(), FTarget, FFlags);
    switch (r.Outcome) {
    case TDateChange::Unchanged:
        return;
    case TDateChange::Failed:
        throw EExifDateChangeError(Format("%s: %s", path.c_str(), r.Error.c_str()));
    case TDateChange::Rewritten:
    case TDateChange::FileTimeSet:
        break;
    }
    FWritten.push_back(path);
    item->SetShootingDate(r.NewDate);
    // FileTime is 0 when the changed file could not be read back, and a size of -1 falls back to
    // the size the item already holds.
    if (r.FileTime > 0) item->AdoptRewrittenFile(r.FileTime, r.FileSize >= 0 ? r.FileSize : item->GetFileSize());
    // Released before the events go out, so their handlers do not run under the folder's scan
    // lock.
    if (scan.owns_lock()) scan.unlock();
    RaiseCatalogUpdateEvent(item, 10);
    RaiseCatalogUpdateEvent(item, 11);
}

void TExifDateChanger::Execute() {
    SetThreadName();
    DoStart(static_cast<int32_t>(FItems.size()));
    int done = 0;
    for (TCatalogItem* item : FItems) {
        // Cancellation is checked between items only; an item already started is carried through.
        if (Terminated()) break;
        try {
            DoChangeExifDate(item);
            IncSuccessCount();
        } catch (const std::exception& e) {
            IncFailureCount();
            WriteLogFailed(ClassName() + ".DoChangeExifDate", e);
        }
        // Counted whether the item succeeded or failed, so Handled reaches Total unless the loop
        // is cancelled.
        FHandled.store(++done);
        DoProgress(1);
    }
    // the dialog reports only after the dates are on the disk
    FlushFileSystemsOf(FWritten);
    DoFinish(Terminated() ? tsCancelled : tsFinished);
}

}  // namespace fv
