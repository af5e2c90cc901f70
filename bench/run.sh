#!/usr/bin/env bash
# Runs every benchmark program of a Release tree whose name matches the optional pattern,
# then gathers their "bench:" lines into a summary at the end. The million-photo programs (*_1m*)
# run only when the pattern names them.
set -uo pipefail
tree=${1:-build-release}
pattern=${2:-}
out=$(mktemp)
status=0
shopt -s nullglob
progs=("$tree"/bench/bench_*)
if [ ${#progs[@]} -eq 0 ]; then
  echo "no benchmark programs in $tree/bench"
fi
for prog in "${progs[@]}"; do
  name=$(basename "$prog")
  if [ -n "$pattern" ] && ! [[ "$name" =~ $pattern ]]; then continue; fi
  # the million-photo benchmarks take many minutes and gigabytes of disk: only when asked for by
  # name (`make bench BENCH=1m`)
  if [ -z "$pattern" ] && [[ "$name" =~ _1m ]]; then continue; fi
  echo "=== $name"
  if ! "$prog" 2>&1 | tee -a "$out"; then status=1; fi
done
echo
echo "=== summary"
grep '^bench: ' "$out" || echo "(no figures)"
rm -f "$out"
exit $status
