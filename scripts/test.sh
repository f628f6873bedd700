#!/usr/bin/env bash
# Installs what is missing, builds everything under the sanitizers, runs all tests, then the
# fuzz targets for a short while each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
