// The library benchmark at a million items: 10,000 folders of 100 items (save, load, bytes per
// item). Run alone: `make bench BENCH=1m`.
#define FV_BENCH_FOLDERS 10000
#define FV_BENCH_PER_FOLDER 100
#define FV_BENCH_TAG "1m"
#include "library_100k.cpp"
