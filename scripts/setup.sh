#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; only what is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config git
  # libraries
  libsqlite3-dev libssl-dev libargon2-dev libcurl4-openssl-dev libzip-dev
  libplist-dev libimobiledevice-dev libmtp-dev libicu-dev libfmt-dev
  nlohmann-json3-dev libqrencode-dev libpng-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev
  # independent peers the tests check our formats against
  python3 python3-vobject python3-icalendar python3-cryptography argon2
  openssl osslsigncode libcpp-httplib-dev util-linux zip
  # runtime tools
  adb libimobiledevice-utils usbmuxd
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
