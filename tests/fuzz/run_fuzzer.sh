#!/usr/bin/env bash
# Builds the decoding fuzz target with clang in a tree of its own, seeds it
# with the PNG suite and a few files of every other format, and fuzzes for a
# bounded time. A crash, leak or sanitizer report fails the run.
#
#   run_fuzzer.sh <build dir> <png suite dir> <seconds>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 suite=$2 seconds=$3

cxx=${FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "run_fuzzer.sh: clang++ is missing (scripts/setup.sh fuzz)" >&2; exit 1; }
cmake -S "$here/standalone" -B "$build" -G "${FUZZ_GENERATOR:-Ninja}" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${FUZZ_WARNING_AS_ERROR:-OFF}" >/dev/null
cmake --build "$build" >/dev/null

seeds=$build/seeds corpus=$build/corpus
rm -rf "$seeds" "$corpus"
mkdir -p "$seeds" "$corpus"
cp "$suite"/png/*.png "$seeds"/
convert=convert-im6.q16
if command -v $convert >/dev/null; then
  png=$suite/png
  $convert "$png/basn2c08.png" -quality 90 "$seeds/baseline.jpg"
  $convert "$png/basn2c08.png" -interlace JPEG "$seeds/progressive.jpg"
  $convert "$png/basn0g08.png" -colorspace Gray "$seeds/grey.jpg"
  $convert "$png/basn2c08.png" -colorspace CMYK "$seeds/cmyk.jpg"
  $convert "$png/basn3p04.png" "$seeds/palette.gif"
  $convert "$png/tbbn3p08.png" -interlace GIF "$seeds/transparent.gif"
  $convert "$png/basn6a08.png" -compress LZW "$seeds/alpha.tif"
  $convert "$png/basn0g08.png" -define tiff:tile-geometry=16x16 "$seeds/tiled.tif"
  $convert "$png/basn3p08.png" -type Palette -compress RLE BMP3:"$seeds/rle8.bmp"
  $convert "$png/basn6a08.png" BMP:"$seeds/alpha.bmp"
  $convert "$png/basn3p01.png" BMP3:"$seeds/one.bmp"
  $convert "$png/basn6a08.png" "$seeds/icon.ico"
fi

log=$build/fuzz.log
# Headers may claim pictures up to 2 GiB, which the layer allocates (lazily).
if ! "$build/decode_fuzzer" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -max_len=65536 \
    -rss_limit_mb=4096 -malloc_limit_mb=2200 -artifact_prefix="$build/" >"$log" 2>&1; then
  tail -n 60 "$log"
  exit 1
fi
grep -E "INITED|DONE|Done [0-9]+ runs" "$log" || true
echo "corpus: $(ls "$corpus" | wc -l) files from $(ls "$seeds" | wc -l) seeds"
