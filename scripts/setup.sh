#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; only what is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config git
  # libraries
  libsqlite3-dev libssl-dev libargon2-dev libcurl4-openssl-dev libzip-dev
  libplist-dev libimobiledevice-dev libusbmuxd-dev libmtp-dev libicu-dev libfmt-dev
  nlohmann-json3-dev libqrencode-dev libpng-dev
  # window
  libimgui-dev libglfw3-dev libgl-dev fonts-roboto-unhinted
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev
  # independent peers the tests check our formats against
  python3 python3-vobject python3-icalendar python3-cryptography python3-png argon2
  openssl libcpp-httplib-dev util-linux khal khard libplist-utils sqlite3
  # the real window in tests: the X server, pictures of it, a private network for the fixed port
  xvfb xauth libx11-dev iproute2
  # real clients of the hand-over server, in a network namespace of the tests' own
  curl chromium zbar-tools
  # runtime tools
  adb libimobiledevice-utils usbmuxd
)

# The signer check needs osslsigncode's "verify -index" (2.6 and later): Debian 12 has it in backports.
osslsigncode_ok() {
  local v
  v=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null) || return 1
  dpkg --compare-versions "$v" ge 2.6
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
osslsigncode_ok && signer_ok=1 || signer_ok=0
[ ${#missing[@]} -eq 0 ] && [ "$signer_ok" = 1 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    # Nothing here can install: say what is missing and how root installs it.
    {
      echo "Missing packages, and neither root rights nor sudo to install them:"
      [ ${#missing[@]} -eq 0 ] || echo "  ${missing[*]}"
      [ "$signer_ok" = 1 ] || echo "  osslsigncode (2.6 or later, from bookworm-backports)"
      echo "Install them as root with:"
      [ "$signer_ok" = 1 ] || echo "  echo 'deb http://deb.debian.org/debian bookworm-backports main'" \
        "> /etc/apt/sources.list.d/velunor-backports.list"
      echo "  apt-get update"
      [ ${#missing[@]} -eq 0 ] || echo "  apt-get install -y --no-install-recommends ${missing[*]}"
      [ "$signer_ok" = 1 ] || echo "  apt-get install -y --no-install-recommends -t bookworm-backports osslsigncode"
    } >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$signer_ok" = 0 ]; then
  list=/etc/apt/sources.list.d/velunor-backports.list
  [ -f "$list" ] || echo "deb http://deb.debian.org/debian bookworm-backports main" | $SUDO tee "$list" >/dev/null
fi
$SUDO apt-get update -q
[ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
[ "$signer_ok" = 1 ] || $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports osslsigncode
