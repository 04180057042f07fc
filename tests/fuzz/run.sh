#!/usr/bin/env bash
# Builds the zip fuzz target with clang and runs it for a bounded time, seeded with the zip fixtures.
# Usage: run.sh <build folder> <seconds> <fixtures folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1" seconds="$2" fixtures="$3"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" >/dev/null

# Seeds: each fixture archive as a whole (first byte 0), and its raw bytes for every decoder.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus"
for zip in "$fixtures"/*.zip; do
  [ "$(stat -c %s "$zip")" -le 120000 ] || continue
  name="$(basename "$zip" .zip)"
  { printf '\x00'; cat "$zip"; } >"$seeds/$name"
  for selector in 128 129 130 131 132 133 134 135 136; do
    { printf "\\x$(printf %x "$selector")"; head -c 4096 "$zip"; } >"$seeds/$name-$selector"
  done
done

"$build/zip_fuzz" -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 -timeout=20 \
  -artifact_prefix="$build/" -print_final_stats=1 "$build/corpus" "$seeds" 2>&1 | tail -n 20
exit "${PIPESTATUS[0]}"
