#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need; only what is missing.
# Idempotent: a second run installs nothing. Needs root (or sudo) on Debian 12.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  # media playback in the web views
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-alsa alsa-utils
  # running and testing under a virtual display
  xvfb openbox x11-utils x11-apps xdotool wmctrl imagemagick ffmpeg python3 desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js runs the page-script tests; any installed node will do.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "==> dependencies: all present"
  exit 0
fi
echo "==> dependencies: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
