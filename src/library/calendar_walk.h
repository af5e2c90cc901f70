#pragma once
// The walk that keeps the calendar in step with the check states of disk folders, shared by the
// registration of one folder (TCalendarRegistrar) and the file updater's full pass: the folders
// below some roots are collected with our own stack (each directory once, by device and inode, so
// a link back up the tree ends), then each is handled as its state says: a registered folder's
// files are read again (RescanFolderItems) and its dated photos filed; any other folder's photos
// leave the calendar.
#include <functional>
#include <vector>

#include "library/ext_items.h"

namespace fv {

class TFolder;

struct TCalendarWalkFolder {
    TFolder* Folder;
    int State;  // the check state the folder is handled with
};

struct TCalendarWalkOptions {
    // -1: every folder keeps its own state and an undecided one takes its parent's (the updater);
    // csRegistered or csExcluded: every folder below the roots is given that state (a registration)
    int ForcedState = -1;
    // below a folder that is not registered, a subfolder whose directory is gone (not merely
    // unreadable) leaves the tree; registered folders learn it from their own subfolder scan
    bool RemoveVanished = false;
};

// The folders below the roots, parents before children. removed (optional) counts the folders
// that left the tree. cancelled (optional) is asked between folders.
std::vector<TCalendarWalkFolder> CollectCalendarFolders(const std::vector<TFolder*>& roots,
                                                        const TCalendarWalkOptions& options,
                                                        const std::function<bool()>& cancelled = {},
                                                        int* removed = nullptr);

struct TCalendarStep {
    int Photos = 0;        // photos of the folder looked at
    int CalendarMoves = 0;  // photos that joined or left the calendar
    int FileChanges = 0;    // photos new, changed or gone on the disk
    bool Offline = false;
};

// One folder handled with a state: registered (csRegistered) reads the files again and files the
// dated photos; another state takes the folder's photos out of the calendar without reading the
// disk. The views hear of the folder when its photos changed. registry (optional): one built for
// `kinds`, shared by the folders of a walk.
TCalendarStep ApplyCalendarState(TFolder* folder, int state, TKindSet kinds,
                                 const std::function<bool()>& cancelled = {}, const TExtItems* registry = nullptr);

// Waits until the shared calendar has filed the shooting-date changes asked of it so far, which
// it then files at once instead of gathering more first (a pass's report waits for this, so that
// the views see its photos in the calendar). True at once without a calendar or without queued
// changes; false when the time (ms) ran out or stop() said so first. Defined with the calendar.
bool WaitForCalendarFiling(int timeoutMs, const std::function<bool()>& stop = {});

}  // namespace fv
