#!/usr/bin/env bash
# scripts/setup.sh without root rights and without sudo: it names the missing packages and the
# commands that install them, and tries nothing itself.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
# Only these tools are found: no sudo among them, whatever the machine has.
for tool in bash grep cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
fake() { printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"; chmod +x "$bin/$1"; }
fake id 'echo 1000'
fake dpkg-query 'exit 1'  # nothing is installed
fake dpkg 'exit 1'
fake apt-get "echo \"\$@\" >>'$work/apt-get-called'"
fake tee "echo \"\$@\" >>'$work/tee-called'"

set +e
PATH=$bin "$src/scripts/setup.sh" >"$work/out" 2>"$work/err"
code=$?
set -e

fail() { echo "FAIL: $*" >&2; echo "--- stderr:" >&2; cat "$work/err" >&2; exit 1; }
[ "$code" -eq 1 ] || fail "exit code $code, expected 1"
[ ! -s "$work/out" ] || fail "printed on standard output: $(cat "$work/out")"
[ ! -e "$work/apt-get-called" ] || fail "apt-get was run"
[ ! -e "$work/tee-called" ] || fail "tee was run"
grep -q 'neither root rights nor sudo' "$work/err" || fail "no reason given"
grep -q '^  cmake ninja-build g++ ' "$work/err" || fail "missing packages not named"
grep -q '^  apt-get install -y --no-install-recommends cmake ' "$work/err" || fail "no install command"
grep -q 'bookworm-backports osslsigncode' "$work/err" || fail "the signer tool is not named"
if grep -q 'command not found' "$work/err"; then fail "a missing command was run"; fi
echo ok
