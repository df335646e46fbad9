#!/usr/bin/env bash
# Installs every Debian package the build, the guest fixtures and the tests need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsdl2-dev libtoml11-dev libfmt-dev libstb-dev libwebp-dev zlib1g-dev
  libxxhash-dev libepoxy-dev libgl1-mesa-dri libzstd-dev liblzma-dev libflac-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  clang xvfb xfonts-base x11-utils xdotool binutils-mipsel-linux-gnu gcc-mipsel-linux-gnu genisoimage mame-tools xdelta3 tcc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
