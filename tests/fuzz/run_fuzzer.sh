#!/usr/bin/env bash
# Builds one fuzz target with clang in a tree of its own, seeds it with the
# committed corpus (tests/fuzz/seeds: every format and variant the layer
# reads) and any further folders given, and fuzzes for a bounded time, with
# the sizes where row and buffer arithmetic changes as a dictionary. A
# crash, leak, time-out, allocation over the limit or sanitizer report fails
# the run; its reproducer is left in the build folder.
#
#   run_fuzzer.sh <decode_fuzzer|load_fuzzer> <build dir> <seconds> [seed folder...]
#
# FUZZ_JOBS=N runs N fuzzing processes on one corpus (libFuzzer's -fork).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=$1 seconds=$3
# Absolute: the load target works in a folder of its own.
build=$(mkdir -p "$2" && cd "$2" && pwd)
shift 3

cxx=${FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "run_fuzzer.sh: clang++ is missing (scripts/setup.sh fuzz)" >&2; exit 1; }
cmake -S "$here/standalone" -B "$build" -G "${FUZZ_GENERATOR:-Ninja}" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${FUZZ_WARNING_AS_ERROR:-OFF}" >/dev/null
cmake --build "$build" --target "$target" >/dev/null

# The limits follow the layer's budgets (platform/linux/gdiplus/picture.h).
# - Memory: one decode holds at most kDecodeBudget, 2 GiB, picture and
#   libraries' working memory together, and the loader's pixel buffer is the
#   picture's size again. So no single allocation may pass 2048 MiB; resident
#   memory may reach one budget in a decode and two in the load, plus the
#   sanitizers' own.
# - Time: no file under 1 MiB keeps a decoder busy for more than 2 s (the work
#   allowance gives a 64 KiB file about 1 s); the sanitizers slow the decoders
#   down about five times. The load decodes the file twice (once from memory,
#   for comparison) and passes over the picture a few times more. Inputs stay
#   far below 1 MiB (64 KiB), where the time budget holds and the fuzzer runs
#   fastest.
max_len=65536
case $target in
  decode_fuzzer) rss_limit=3072 timeout=10 ;;
  load_fuzzer) rss_limit=5120 timeout=30 ;;
  *) echo "run_fuzzer.sh: no target $target" >&2; exit 1 ;;
esac

seeds=$build/seeds-$target corpus=$build/corpus-$target
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
cp "$here"/seeds/* "$seeds"/
for folder in "$@"; do
  [ -d "$folder" ] && find "$folder" -maxdepth 1 -type f -size -1024k -exec cp {} "$seeds"/ \;
done

log=$build/$target.log
jobs=${FUZZ_JOBS:-1}
fork=()
[ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
echo "$target: $seconds s, -malloc_limit_mb=2048 -rss_limit_mb=$rss_limit -timeout=$timeout, $(ls "$seeds" | wc -l) seeds"
if ! "$build/$target" "$corpus" "$seeds" "${fork[@]}" -max_total_time="$seconds" -timeout="$timeout" \
    -max_len="$max_len" -dict="$here/sizes.dict" -rss_limit_mb="$rss_limit" -malloc_limit_mb=2048 \
    -artifact_prefix="$build/$target-" -print_final_stats=1 >"$log" 2>&1; then
  tail -n 80 "$log"
  exit 1
fi
grep -E "INITED|Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb" "$log" | tail -n 6 || true
grep -E "cov: [0-9]+" "$log" | tail -n 1 || true
echo "corpus: $(ls "$corpus" | wc -l) files"
