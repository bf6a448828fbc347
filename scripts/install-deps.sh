#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent and quiet when everything is already present.
# With --fuzz it also installs clang and its libFuzzer runtime (scripts/fuzz.sh).
set -euo pipefail

# qt6-charts-dev's CMake package looks for the OpenGL one, which Debian ships apart.
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libshp-dev
  libgtest-dev libgmock-dev
  socat mbpoll
  libmodbus-dev
  python3 python3-dbf python3-pymodbus python3-serial python3-serial-asyncio
  libgsf-1-dev libfreexl-dev python3-xlrd python3-xlwt python3-openpyxl gnumeric
  xvfb
  libjpeg62-turbo-dev libchm-dev fp-utils
  dpkg-dev lintian desktop-file-utils appstream
  libpcap-dev tshark
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
