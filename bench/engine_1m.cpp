// The engine's start and end on a library of a million items in 10,000 folders (the engine half
// of engine_bench at ten times its size), and the start of that library with its data files
// damaged halfway. Run alone: `make bench BENCH=1m`.
#define FV_BENCH_FOLDERS 10000
#define FV_BENCH_PER_FOLDER 100
#define FV_BENCH_TAG "1m"
#define FV_BENCH_ENGINE_ONLY
#define FV_BENCH_DAMAGED
#include "engine_bench.cpp"
