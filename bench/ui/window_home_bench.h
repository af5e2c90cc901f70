// What the benchmarks of the whole window over a made-up disk share: a home of their own under the
// temporary folder with one sample photo to hard-link, and "the updater's pass has filed them".
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sources/file_updater.h"
#include "ui/grid/catalog_view.h"
#include "ui/main/main_window.h"
#include "ui_bench_common.h"

namespace fv::bench {

// $HOME, the data and config folders under a new temporary folder named after `what`, and a copy
// of a camera photo there (to hard-link); false with the reason printed
inline bool MakeBenchHome(const char* what, std::filesystem::path& work, std::filesystem::path& photo) {
    namespace fs = std::filesystem;
    work = fs::temp_directory_path() / (std::string("fv-bench-") + what + "-" + std::to_string(::getpid()));
    fs::create_directories(work);
    setenv("HOME", work.c_str(), 1);  // the pictures folder is $HOME/Pictures
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    photo = work / "sample.jpg";
    std::error_code ec;
    fs::copy_file(fs::path(FV_SOURCE_DIR) / "tests/data/photos/Canon_40D.jpg", photo, ec);
    if (ec) std::printf("the sample photo could not be copied: %s\n", ec.message().c_str());
    return !ec;
}

// the window once the updater's pass has ended `passes` times with `photos` in the calendar and
// the grid is not listing
inline bool PassEnded(TFolvaneMain2* w, int photos, int passes) {
    TFileUpdaterEx* u = CurrentFileUpdater();
    return u && u->LastPass().Passes >= passes && CalendarCount() >= photos && !w->CatalogView()->IsListing();
}

}  // namespace fv::bench
