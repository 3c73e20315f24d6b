#!/usr/bin/env bash
# The one list of Debian 12 packages this project needs to build, test and run.
# Installs only what is missing; runs apt-get update only when something must be
# installed; works as root or through sudo; fails loudly naming the package.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libsqlite3-dev   # benchmarks only: the peer the engine is measured against
  dbus-daemon gnome-keyring   # a private keyring for the keyring test
  # engine and forum libraries
  zlib1g-dev libbz2-dev libjpeg-dev libcrypto++-dev libicu-dev libpcre2-dev
  libcurl4-openssl-dev libpugixml-dev
  # application
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin libgl-dev
  qtkeychain-qt6-dev libsecret-1-0   # the proxy password in the desktop keyring
  # display for GUI tests and screenshots
  xvfb xauth fonts-wqy-microhei
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq || { echo "install-deps: apt-get update failed" >&2; exit 1; }
if ! "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/install-deps.log 2>&1; then
  # Retry one by one so the failing package is named.
  for p in "${missing[@]}"; do
    if ! "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "$p" >>/tmp/install-deps.log 2>&1; then
      echo "install-deps: FAILED to install package '$p' (see /tmp/install-deps.log)" >&2
      exit 1
    fi
  done
fi
