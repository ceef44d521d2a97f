#!/usr/bin/env bash
# Builds the ffmpeg.exe the Windows package ships beside morvane.exe: a static x86-64 build with
# mingw-w64 from Debian's ffmpeg and x264 source packages (versions and .dsc checksums pinned in
# sources.txt), with gdigrab-hwnd.patch applied and only what the recorder's command line needs
# (gdigrab window capture, the BMP decoder it delivers frames through, libx264, the pad and
# pixel-format filters, the MP4 muxer, the file protocol).
#
# The result is kept in a cache folder outside the clone, one per key (sources.txt, the patch and
# this script), and reused by every build folder and test run on the machine:
#   ${MORVANE_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-build}/ffmpeg-<key>/
#     ffmpeg.exe  licenses/  source/  build-info.txt
# Prints that folder on the last line of standard output; progress goes to standard error, the
# build's own output to a log whose end is shown when a step fails.
# Needs: apt-get, dpkg-source, mingw-w64 (posix threads), nasm, make, patch.
# The source packages come through apt-get with a private source list and private state and cache
# folders; the machine's apt configuration is left as it is.
set -euo pipefail

# The whole script is one function, read before it runs: an edit of this file during a build cannot
# change the running build.
main() {
here="$(cd "$(dirname "$0")" && pwd)"
pins="${here}/sources.txt"
patch_file="${here}/gdigrab-hwnd.patch"
host=x86_64-w64-mingw32
cross="${host}-"
# The posix-threads flavour of the cross compiler, the one the application is built with.
cc="${host}-gcc-posix"

key="$(cat "${pins}" "${patch_file}" "$0" | sha256sum | cut -c1-16)"
cache_root="${MORVANE_BUILD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-build}"
out="${cache_root}/ffmpeg-${key}"
mkdir -p "${cache_root}"

# One build per key at a time; a second caller waits and then finds the result.
exec 9>"${out}.lock"
flock 9
if [ -f "${out}/ffmpeg.exe" ]; then
  echo "${out}"
  exit 0
fi

log() { echo "==> ffmpeg.exe: $*" >&2; }
for tool in apt-get dpkg-source "${cc}" nasm make patch; do
  command -v "${tool}" >/dev/null || { echo "build-ffmpeg.sh: ${tool} is missing (scripts/deps.sh windows)" >&2; exit 1; }
done

work="$(mktemp -d "${cache_root}/ffmpeg-work.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
build_log="${work}/build.log"
trap 'echo "build-ffmpeg.sh: failed; the end of its log:" >&2; tail -n 40 "${build_log}" >&2' ERR
started=$(date +%s)

# The Debian mirror the machine already uses (a local mirror on CI), else the public one.
mirror="${MORVANE_DEBIAN_MIRROR:-}"
if [ -z "${mirror}" ]; then
  mirror="$(grep -hoE '(URIs:[[:space:]]*|^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?)https?://[^[:space:]]+/debian/?([[:space:]]|$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE 'https?://[^[:space:]]+' | head -n1 || true)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"
mirror="${mirror%/}"
security="${mirror%/debian}/debian-security"

specs=()
local_sources=yes
while read -r name version sum; do
  case "${name}" in '' | '#'*) continue ;; esac
  specs+=("${name}=${version}")
  [ -f "${here}/${name}_${version#*:}.dsc" ] || local_sources=no
done <"${pins}"
mkdir -p "${work}/src"
if [ "${local_sources}" = yes ]; then
  # Unpacked from the source archive of a release: the packages lie beside this script.
  log "using the source packages beside build-ffmpeg.sh"
  find "${here}" -maxdepth 1 -type f \( -name '*.dsc' -o -name '*.tar.*' \) -exec cp {} "${work}/src/" \;
else
  log "fetching the source packages from ${mirror}"
  apt_dir="${work}/apt"
  mkdir -p "${apt_dir}/lists/partial" "${apt_dir}/cache/archives/partial"
  cat >"${apt_dir}/sources.list" <<EOF
deb-src ${mirror} bookworm main
deb-src ${mirror} bookworm-updates main
deb-src ${security} bookworm-security main
EOF
  apt_options=(-o "Dir::Etc::SourceList=${apt_dir}/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=${apt_dir}/lists" -o "Dir::Cache=${apt_dir}/cache"
    -o APT::Sandbox::User=root -q)
  apt-get "${apt_options[@]}" update >>"${build_log}" 2>&1
  (cd "${work}/src" && apt-get "${apt_options[@]}" source --download-only "${specs[@]}" >>"${build_log}" 2>&1) || {
    echo "build-ffmpeg.sh: the pinned source packages (${specs[*]}) are not on ${mirror}; update packaging/ffmpeg/sources.txt" >&2
    exit 1
  }
fi

# The .dsc checksums pinned here; dpkg-source checks the tarballs against the .dsc.
while read -r name version sum; do
  case "${name}" in '' | '#'*) continue ;; esac
  dsc="${work}/src/${name}_${version#*:}.dsc"
  echo "${sum}  ${dsc}" | sha256sum -c --quiet - >&2 || {
    echo "build-ffmpeg.sh: ${dsc##*/} does not match its pinned SHA-256" >&2
    exit 1
  }
  (cd "${work}/src" && dpkg-source --no-copy -x "${dsc##*/}" "${name}" </dev/null >>"${build_log}" 2>&1)
done <"${pins}"

jobs="$(nproc)"
stage="${work}/stage"
export SOURCE_DATE_EPOCH=0

log "building x264"
(cd "${work}/src/x264" &&
  CC="${cc}" ./configure --host="${host}" --cross-prefix="${cross}" --prefix="${stage}" \
    --enable-static --disable-cli --disable-opencl --bit-depth=8 --chroma-format=420 \
    --disable-avs --disable-swscale --disable-lavf --disable-ffms --disable-gpac --disable-lsmash &&
  make -j"${jobs}" && make install-lib-static) >>"${build_log}" 2>&1

log "building ffmpeg"
(cd "${work}/src/ffmpeg" && patch -p1 --forward <"${patch_file}") >>"${build_log}" 2>&1
mkdir -p "${work}/ffbuild"
(cd "${work}/ffbuild" &&
  PKG_CONFIG_LIBDIR="${stage}/lib/pkgconfig" PKG_CONFIG_PATH="" "${work}/src/ffmpeg/configure" \
    --arch=x86_64 --target-os=mingw32 --enable-cross-compile --cross-prefix="${cross}" --cc="${cc}" \
    --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-cflags="-I${stage}/include" --extra-ldflags="-L${stage}/lib -static" \
    --enable-gpl --enable-static --disable-shared --disable-autodetect --enable-w32threads \
    --disable-doc --disable-ffplay --disable-ffprobe --disable-network --disable-debug \
    --disable-everything \
    --enable-indev=gdigrab --enable-decoder=bmp --enable-libx264 --enable-encoder=libx264 \
    --enable-filter=pad,scale,format,null --enable-muxer=mp4 --enable-protocol=file &&
  make -j"${jobs}" ffmpeg.exe) >>"${build_log}" 2>&1

log "collecting ffmpeg.exe, its licences and its source"
result="${work}/result"
mkdir -p "${result}/licenses" "${result}/source"
"${cross}strip" -o "${result}/ffmpeg.exe" "${work}/ffbuild/ffmpeg.exe"
cp "${work}/src/ffmpeg/COPYING.GPLv2" "${result}/licenses/COPYING.GPLv2"
cp "${work}/src/ffmpeg/LICENSE.md" "${result}/licenses/ffmpeg-LICENSE.md"
cp "${work}/src/ffmpeg/CREDITS" "${result}/licenses/ffmpeg-CREDITS"
cp "${work}/src/ffmpeg/debian/copyright" "${result}/licenses/ffmpeg-debian-copyright"
cp "${work}/src/x264/COPYING" "${result}/licenses/x264-COPYING"
cp "${work}/src/x264/AUTHORS" "${result}/licenses/x264-AUTHORS"
cp "${work}/src/x264/debian/copyright" "${result}/licenses/x264-debian-copyright"
find "${work}/src" -maxdepth 1 -type f \( -name '*.dsc' -o -name '*.tar.*' \) -exec cp {} "${result}/source/" \;
cp "${pins}" "${patch_file}" "$0" "${result}/source/"
{
  echo "key ${key}"
  grep -v '^#' "${pins}"
  echo "configure: $(head -n1 "${work}/ffbuild/ffbuild/config.log" 2>/dev/null || true)"
  echo "compiler: $("${cc}" --version | head -n1)"
  echo "seconds: $(($(date +%s) - started))"
} >"${result}/build-info.txt"
mv "${result}" "${out}"
log "built in $(($(date +%s) - started)) s: ${out}/ffmpeg.exe"
echo "${out}"
}

main "$@"
