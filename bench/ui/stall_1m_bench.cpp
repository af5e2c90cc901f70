// The UI-thread stall probe's four scenarios (start-up, 10,000 photos registered in the calendar,
// a new folder sorted by shooting date, a folder scrolled while its thumbnails are made) on a
// library of a million photos in 10,000 folders. Run alone: `make bench BENCH=1m`.
#define FV_BENCH_FOLDERS 10000
#define FV_BENCH_PER_FOLDER 100
#define FV_BENCH_STALL_TAG "1m"
#include "stall_bench.cpp"
