#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, and only
# those that are missing. Safe to run again: with everything present it does nothing.
# Without the right to install, it prints the command to run as root and fails.
set -euo pipefail

packages=(
  g++ cmake pkg-config
  libsdl2-dev libglew-dev libstb-dev libunistring-dev
  libharfbuzz-dev libfribidi-dev libicu-dev libfontconfig-dev fontconfig
  unicode-data
  libgtest-dev libbenchmark-dev libsdl2-ttf-dev
  libx11-dev libxtst-dev
  xvfb xauth
  fonts-dejavu-core fonts-freefont-ttf fonts-liberation fonts-urw-base35 fonts-wqy-microhei fonts-lohit-deva
  fonts-noto-color-emoji
)
# libFuzzer targets are built with clang; only the test script asks for them.
if [[ "${WITH_FUZZ:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "deps: every package is installed"
  exit 0
fi

install_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
    echo "deps: missing packages: ${missing[*]}" >&2
    echo "deps: this user cannot install them; as root, run:" >&2
    echo "  $install_line" >&2
    exit 1
  fi
  sudo=(sudo -n)
fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get update -q ||
   ! "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "deps: could not install: ${missing[*]}; as root, run:" >&2
  echo "  $install_line" >&2
  exit 1
fi
