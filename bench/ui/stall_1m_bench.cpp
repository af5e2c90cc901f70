// The UI-thread stall probe's four scenarios (start-up, 10,000 photos registered in the calendar,
// a new folder sorted by shooting date, a folder scrolled while its thumbnails are made) on a
// library of a million photos in 10,000 folders. Run alone: `make bench BENCH=1m`.
#define FV_BENCH_FOLDERS 10000
#define FV_BENCH_PER_FOLDER 100
#define FV_BENCH_STALL_TAG "1m"
// The made-up photos have no files behind them. Registered, their folders would be walked by the
// file updater at start-up, which finds every photo missing; at this size that pass ends before the
// calendar's first listing does and the window rightly shows an empty calendar. A real library's
// pass finds its photos unchanged: its walk over a million real files is bench_scan_1m's and
// bench_folders_added_1m_bench's to measure. So here the library's folders are left unregistered.
#define FV_BENCH_REGISTER_LIBRARY 0
#include "stall_bench.cpp"
