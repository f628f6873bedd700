#!/usr/bin/env bash
# Configures and builds one of the project's build trees: "release" (the program) or "test"
# (tests under AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
flavor=${1:-release}
case "$flavor" in
  release) dir=build/release; opts=(-DCMAKE_BUILD_TYPE=Release -DVELUNOR_TESTS=OFF) ;;
  test) dir=build/test; opts=(-DCMAKE_BUILD_TYPE=Debug -DVELUNOR_SANITIZE=ON) ;;
  bench) dir=build/bench; opts=(-DCMAKE_BUILD_TYPE=Release -DVELUNOR_TESTS=OFF -DVELUNOR_BENCH=ON) ;;
  fuzz) dir=build/fuzz; opts=(-DCMAKE_BUILD_TYPE=Debug -DVELUNOR_TESTS=OFF -DVELUNOR_FUZZ=ON
                              -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16) ;;
  *) echo "unknown build: $flavor" >&2; exit 2 ;;
esac
targets=()
[ "$flavor" = fuzz ] && targets=(--target fuzz_all)
cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
