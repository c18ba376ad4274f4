#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer and runs each
# for the given number of seconds (default 60). Corpora are kept in build-fuzz/ between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/setup.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELLUX_FUZZ=ON \
  -DTELLUX_BUILD_TESTS=OFF -DTELLUX_BUILD_BENCH=OFF
cmake --build build-fuzz -j"$(nproc)" --target fuzz_decodejpeg fuzz_decodejpeg_seeds fuzz_lzw \
  fuzz_batch fuzz_board fuzz_whiteboard_seeds
cd build-fuzz
mkdir -p corpus-jpeg corpus-lzw corpus-batch corpus-board
fuzz/codec/fuzz_decodejpeg_seeds corpus-jpeg
fuzz/whiteboard/fuzz_whiteboard_seeds corpus-batch corpus-board
fuzz/codec/fuzz_decodejpeg -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 corpus-jpeg
fuzz/lzw/fuzz_lzw -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 corpus-lzw
fuzz/whiteboard/fuzz_batch -max_total_time="$seconds" -dict=fuzz/whiteboard/batch.dict -print_final_stats=1 corpus-batch
fuzz/whiteboard/fuzz_board -max_total_time="$seconds" -dict=fuzz/whiteboard/batch.dict -rss_limit_mb=4096 \
  -print_final_stats=1 corpus-board
