#pragma once
// Changing the shooting dates of photos: the date text inside the file is rewritten in place where
// the file has one that can be rewritten safely; other photos get their file's modification time
// set instead. A photo that can be changed neither way is counted as failed and left as it was.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/datetime.h"
#include "platform/exception.h"

namespace fv {

class TCatalogItem;

FV_DECLARE_EXCEPTION(EExifDateChangeError, Exception);

// which parts of the target a change takes (the others stay as they were)
enum : uint8_t { dcYear = 1, dcMonth = 2, dcDay = 4, dcTime = 8, dcAll = 15 };

// The new date of a photo dated `old` when the parts named by `flags` come from `target`; the day
// is clamped to the length of the month it lands in (2008-02-29 with the year 2009: 2009-02-28).
TDateTime ComposeShootingDate(TDateTime old, TDateTime target, uint8_t flags);

enum class TDateChange {
    Unchanged,    // the new date is the old one
    Rewritten,    // the date inside the file was rewritten
    FileTimeSet,  // the file has no rewritable date: its modification time is the new date
    Failed,       // nothing was changed
};

struct TDateChangeResult {
    TDateChange Outcome = TDateChange::Unchanged;
    TDateTime NewDate = 0;   // what the photo is dated now
    TDateTime FileTime = 0;  // the file's modification time as read back (0 when unread)
    int64_t FileSize = -1;   // its size as read back (-1 when unread)
    std::string Error;       // why it failed
};

// The change of one file (no catalog item): what fvb and the worker below share.
TDateChangeResult ChangeFileShootingDate(const std::string& path, bool isJpeg, TDateTime old, TDateTime target,
                                         uint8_t flags);

// Flushes each file system the files live on once (what the in-place rewrite leaves to its caller).
void FlushFileSystemsOf(const std::vector<std::string>& paths);

// The worker of the date dialog: changes the items in list order, stops when terminated. The
// items' dates move in the calendar; catalog events 10 and 11 go out for each changed item.
class TExifDateChanger : public TCorvaThreadBase {
public:
    // the items must outlive the worker
    TExifDateChanger(std::vector<TCatalogItem*> items, TDateTime target, uint8_t flags);
    ~TExifDateChanger() override;
    std::string ClassName() const override { return "TExifDateChanger"; }
    int GetThreadKind() const override { return tkExifDateChanger; }
    int Total() const { return static_cast<int>(FItems.size()); }
    int Handled() const { return FHandled.load(); }

protected:
    void Execute() override;

private:
    void DoChangeExifDate(TCatalogItem* item);
    std::vector<TCatalogItem*> FItems;
    TDateTime FTarget;
    uint8_t FFlags;
    std::atomic<int> FHandled{0};
    std::vector<std::string> FWritten;  // the worker's own: files whose file system is flushed at the end
};

}  // namespace fv
