#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
# The build's own output goes to a log that is shown only when the build fails, so that what
# the program prints (the block of --version, say) is all that appears.
mkdir -p build
log=build/release.log
if ! scripts/build.sh release >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
exec build/release/src/main/velunor "$@"
