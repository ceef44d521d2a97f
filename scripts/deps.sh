#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need; only what is missing.
# Idempotent: a second run installs nothing. Needs root (or sudo) on Debian 12.
#   scripts/deps.sh            # the Linux build, the app and its tests
#   scripts/deps.sh windows    # the Windows cross build (mingw-w64) and its tests under Wine
#   scripts/deps.sh all        # both
set -euo pipefail
group="${1:-linux}"

linux_packages=(
  # build
  g++ cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  # media playback in the web views
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-alsa alsa-utils
  # running and testing under a virtual display
  xvfb openbox x11-utils x11-apps xdotool wmctrl imagemagick ffmpeg python3 desktop-file-utils
  # the Debian package and its checks (hardening-check is in devscripts)
  dpkg-dev lintian devscripts
)
windows_packages=(
  # the cross compiler, its C library headers and zlib for the target; the build machine's page embedder
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
  # ffmpeg.exe from Debian's source packages (packaging/ffmpeg/build-ffmpeg.sh): dpkg-source, x264's
  # assembly, the make-based builds
  dpkg-dev nasm make patch xz-utils pkg-config
  cmake ninja-build g++ nlohmann-json3-dev libgtest-dev libgmock-dev zlib1g-dev libssl-dev
  # running the Windows tests, reading the built executable, checking a recording made under Wine
  wine wine64 python3 python3-pefile xvfb ffmpeg
  # the installer; signing (osslsigncode) and the test's throw-away certificate (openssl)
  nsis osslsigncode openssl
)
case "${group}" in
  linux) packages=("${linux_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  all) packages=("${linux_packages[@]}" "${windows_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [linux|windows|all]" >&2; exit 2 ;;
esac

# The Windows build restores the WebView2 SDK from the NuGet registry with the .NET SDK's client.
if [ "${group}" != linux ] && ! command -v dotnet >/dev/null 2>&1; then
  echo "scripts/deps.sh: the Windows build needs the .NET SDK (dotnet) to restore the WebView2 SDK package" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js runs the page-script tests; any installed node will do.
if [ "${group}" != windows ] && ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
# npm installs the page API kit's TypeScript (web-sdk/package-lock.json) for its type-check tests.
if [ "${group}" != windows ] && ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "==> dependencies (${group}): all present"
  exit 0
fi
echo "==> dependencies (${group}): installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another apt (an unattended upgrade, a second script) may hold the package locks: wait for it.
lock_wait=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${lock_wait[@]}" update -q
$SUDO apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
