#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer and runs each
# for the given number of seconds (default 60), or of executions. Corpora are kept in build-fuzz/ between
# runs.
# Usage: scripts/fuzz.sh [SECONDS | --runs N] [TARGET...]
#   targets: jpeg lzw batch board video transfer voice linktag (all when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
limit=-max_total_time=60
if [ "${1:-}" = --runs ]; then
  limit="-runs=$2"
  shift 2
elif [ -n "${1:-}" ] && [ "$1" -eq "$1" ] 2>/dev/null; then
  limit="-max_total_time=$1"
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(jpeg lzw batch board video transfer voice linktag)
scripts/setup.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELLUX_FUZZ=ON \
  -DTELLUX_BUILD_TESTS=OFF -DTELLUX_BUILD_BENCH=OFF
cmake --build build-fuzz -j"$(nproc)" --target fuzz_decodejpeg fuzz_decodejpeg_seeds fuzz_lzw \
  fuzz_batch fuzz_board fuzz_whiteboard_seeds fuzz_video fuzz_video_seeds fuzz_transfer fuzz_voice \
  fuzz_linktag
cd build-fuzz
mkdir -p corpus-jpeg corpus-lzw corpus-batch corpus-board corpus-video corpus-transfer corpus-voice corpus-linktag
fuzz/codec/fuzz_decodejpeg_seeds corpus-jpeg
fuzz/whiteboard/fuzz_whiteboard_seeds corpus-batch corpus-board
fuzz/video/fuzz_video_seeds corpus-video
run() {
  local name="$1"
  shift
  echo "== $name"
  "$@" "$limit" -print_final_stats=1
}
for target in "${targets[@]}"; do
  case "$target" in
    jpeg) run jpeg fuzz/codec/fuzz_decodejpeg -rss_limit_mb=4096 corpus-jpeg ;;
    lzw) run lzw fuzz/lzw/fuzz_lzw -max_len=16384 corpus-lzw ;;
    batch) run batch fuzz/whiteboard/fuzz_batch -dict=fuzz/whiteboard/batch.dict corpus-batch ;;
    board) run board fuzz/whiteboard/fuzz_board -dict=fuzz/whiteboard/batch.dict -rss_limit_mb=4096 corpus-board ;;
    video) run video fuzz/video/fuzz_video corpus-video ;;
    transfer) run transfer fuzz/transfer/fuzz_transfer -dict=fuzz/transfer/transfer.dict corpus-transfer ;;
    voice) run voice fuzz/voice/fuzz_voice -dict=fuzz/voice/voice.dict corpus-voice ;;
    linktag) run linktag fuzz/linktag/fuzz_linktag -dict=fuzz/linktag/linktag.dict corpus-linktag ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
done
