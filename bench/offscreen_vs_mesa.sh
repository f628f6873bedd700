#!/usr/bin/env bash
# The offscreen picture against Mesa's software OpenGL drawing the same screen under Xvfb: rounds
# of one run of every benchmark of bench_offscreen, so both sides meet the same machine load, then
# the ratios round by round. ROUNDS (default 10) rounds; extra arguments go to the program
# (LP_NUM_THREADS=1 in the environment limits Mesa to one drawing thread).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bench/bench/bench_offscreen
[ -x "$bin" ] || scripts/build.sh bench >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
xvfb-run -a -s "-screen 0 1280x800x24" env LIBGL_ALWAYS_SOFTWARE=1 \
  bash -c 'for r in $(seq 1 "$1"); do "$2" --benchmark_format=json "${@:4}" >"$3/round-$r.json" 2>/dev/null; done' \
  rounds "${ROUNDS:-10}" "$bin" "$out" "$@"
python3 bench/ratios.py "$out"/round-*.json -- \
  BM_offscreen_pass BM_mesa_frame BM_offscreen_pass BM_mesa_frame_read_back \
  BM_offscreen_pass BM_offscreen_rasterize BM_png_write BM_mesa_frame_read_back
