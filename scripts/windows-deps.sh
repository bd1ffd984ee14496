#!/usr/bin/env bash
# Prepares everything the Windows build of Marloft and its tests need on a Debian 12 machine,
# apart from the project's own code:
#   - Debian's MinGW-w64 cross compiler (POSIX threads variant, for std::thread), Wine, nasm;
#   - from Debian's own source packages, cross-built for x86_64-w64-mingw32 as static libraries:
#     libcurl over Schannel (Windows' own TLS, so no OpenSSL), GoogleTest/GoogleMock, and a small
#     ffmpeg.exe + ffprobe.exe with only what Marloft asks of ffmpeg (LAME, libvorbis and libopus
#     for the MP3, OGG and OPUS exports);
#   - a Wine prefix in which the Windows programs run.
# Everything built lands in a cache outside the work tree, one folder per package and Debian
# version, so a second run finds it all and only checks. cmake/mingw-w64.cmake reads the paths
# from the cache's toolchain-paths.cmake, which this script writes.
#
# Usage: scripts/windows-deps.sh [all|ffmpeg]
#   ffmpeg: only ffmpeg.exe and ffprobe.exe (no Wine, curl or GoogleTest), e.g. for a machine that
#           builds the Windows installer elsewhere
#   MARLOFT_WIN_CACHE   the cache folder (default ~/.cache/marloft-windows)
#   MARLOFT_WIN_REFRESH=1  read Debian's source index again (it is otherwise read once)
#   MARLOFT_JOBS        build jobs (default: every core)
set -euo pipefail
want=${1:-all}
case "$want" in
  all | ffmpeg) ;;
  *) echo "usage: $0 [all|ffmpeg]" >&2; exit 2 ;;
esac

cache=${MARLOFT_WIN_CACHE:-$HOME/.cache/marloft-windows}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
wine=/usr/lib/wine/wine64
jobs=${MARLOFT_JOBS:-$(nproc)}

log() { printf '[windows-deps] %s\n' "$*"; }

# ---- Debian packages --------------------------------------------------------------------------
# wine64 brings the 64-bit loader only (no wine32: nothing here is 32-bit). dpkg-dev unpacks the
# source packages with Debian's patches applied; nasm assembles ffmpeg's x86 routines.
apt_pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nasm dpkg-dev cmake ninja-build make pkgconf xz-utils)
[ "$want" = all ] && apt_pkgs+=(wine64 libboost-dev nlohmann-json3-dev)
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${apt_pkgs[@]}" 2>/dev/null |
  awk '/ install ok installed$/ {print $1}') || true
missing=()
for p in "${apt_pkgs[@]}"; do
  grep -qx -- "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  log "installing ${missing[*]}"
  # Another apt may be running (an unattended upgrade, another script): wait for its lock.
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
fi

mkdir -p "$cache"
cache=$(cd "$cache" && pwd -P)
# Two runs at once on one cache would build into the same folders.
exec 9>"$cache/.lock"
flock 9

# ---- Debian's source packages, through an apt configuration of our own -----------------------
# The machine's apt configuration is never touched: a deb-src copy of its sources, a lists folder
# and no binary caches, all under the cache.
aptdir=$cache/apt
mkdir -p "$aptdir/lists/partial"
: >"$aptdir/sources.new"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >>"$aptdir/sources.new" && echo >>"$aptdir/sources.new"
done
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$aptdir/sources-list.new" || true
else
  : >"$aptdir/sources-list.new"
fi
# Sources are downloaded straight into the cache, which apt's unprivileged download user may not
# be able to enter (a home folder); the downloads are checked against the signed index anyway.
apt_opts=(-o "Dir::Etc::sourcelist=$aptdir/sources-list" -o "Dir::Etc::sourceparts=$aptdir/parts"
  -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=$(id -un)")
mkdir -p "$aptdir/parts"
changed=0
cmp -s "$aptdir/sources.new" "$aptdir/parts/debian-src.sources" || changed=1
cmp -s "$aptdir/sources-list.new" "$aptdir/sources-list" || changed=1
mv "$aptdir/sources.new" "$aptdir/parts/debian-src.sources"
mv "$aptdir/sources-list.new" "$aptdir/sources-list"
if [ "$changed" = 1 ] || [ ! -f "$aptdir/updated" ] || [ "${MARLOFT_WIN_REFRESH:-0}" = 1 ]; then
  log "reading Debian's source index"
  apt-get "${apt_opts[@]}" update -qq
  touch "$aptdir/updated"
fi

# The version apt would fetch of each source package (without the epoch), read from the index.
declare -A version
source_pkgs=(libogg libvorbis opus lame ffmpeg)
[ "$want" = all ] && source_pkgs+=(curl googletest)
while read -r _url file _rest; do
  file=${file%.dsc}
  version[${file%%_*}]=${file#*_}
done < <(apt-get "${apt_opts[@]}" source --print-uris -qq "${source_pkgs[@]}" | grep -F '.dsc ')
for p in "${source_pkgs[@]}"; do
  [ -n "${version[$p]:-}" ] || { echo "windows-deps: no Debian source package $p" >&2; exit 1; }
done

# What a build depends on besides its sources; a change here rebuilds everything.
toolchain_id="$($cc --version | head -1) / $($cxx --version | head -1)"

# unpack NAME: fresh sources with Debian's patches in $work/NAME, echoing the folder.
work=$cache/work
unpack() {
  local name=$1 ver=${version[$1]}
  rm -rf "${work:?}/$name" "$work/$name.dl"
  mkdir -p "$work/$name.dl"
  # The candidate of the same index that gave the version (a version alone would need its epoch).
  (cd "$work/$name.dl" && apt-get "${apt_opts[@]}" source --download-only -qq "$name" >/dev/null)
  dpkg-source -x --no-copy "$work/$name.dl/${name}_$ver.dsc" "$work/$name" \
    >"$work/$name.unpack.log" 2>&1 || { cat "$work/$name.unpack.log" >&2; return 1; }
  rm -f "$work/$name.unpack.log"
  rm -rf "$work/$name.dl"
  echo "$work/$name"
}

# built NAME RECIPE: true when the cache folder of NAME holds a build of exactly this recipe.
prefix_of() { echo "$cache/$1-${version[$1]}"; }
built() { [ -f "$(prefix_of "$1")/.recipe" ] && [ "$(cat "$(prefix_of "$1")/.recipe")" = "$2" ]; }
finish() {
  printf '%s' "$2" >"$(prefix_of "$1")/.recipe"
  rm -rf "${work:?}/$1"
}
start() {
  log "building $1 ${version[$1]}"
  rm -rf "$(prefix_of "$1")"
  mkdir -p "$(prefix_of "$1")"
}

# Autotools packages: static only, for the cross host.
autotools_build() {
  local name=$1 recipe=$2
  shift 2
  built "$name" "$recipe" && return 0
  start "$name"
  local src
  src=$(unpack "$name")
  (cd "$src" && ./configure -q --host=$host --prefix="$(prefix_of "$name")" \
    --disable-shared --enable-static CC=$cc "$@" >"$src/marloft-configure.log" 2>&1 &&
    make -s -j"$jobs" >"$src/marloft-make.log" 2>&1 && make -s install >/dev/null 2>&1) ||
    { echo "windows-deps: $name failed; see $src/marloft-*.log" >&2; exit 1; }
  finish "$name" "$recipe"
}

ogg_recipe="${version[libogg]} | $toolchain_id"
autotools_build libogg "$ogg_recipe"
ogg=$(prefix_of libogg)

vorbis_recipe="${version[libvorbis]} | $ogg_recipe | --disable-docs --disable-examples"
autotools_build libvorbis "$vorbis_recipe" --with-ogg="$ogg" --disable-docs --disable-examples \
  --disable-oggtest PKG_CONFIG_LIBDIR="$ogg/lib/pkgconfig"

# Opus adds -D_FORTIFY_SOURCE=2 unless it is set already; with MinGW that makes every program
# linking the library need libssp, which ffmpeg's configure does not add. Setting it to 0 keeps
# the library self-contained.
opus_flags=(--disable-doc --disable-extra-programs CPPFLAGS=-D_FORTIFY_SOURCE=0)
opus_recipe="${version[opus]} | $toolchain_id | ${opus_flags[*]}"
autotools_build opus "$opus_recipe" "${opus_flags[@]}"

# LAME's library only: no command-line program, no decoder (ffmpeg decodes MP3 itself).
lame_flags=(--disable-frontend --disable-decoder --disable-gtktest)
lame_recipe="${version[lame]} | $toolchain_id | ${lame_flags[*]}"
autotools_build lame "$lame_recipe" "${lame_flags[@]}"

# ---- ffmpeg.exe and ffprobe.exe ----------------------------------------------------------------
# Only what Marloft runs ffmpeg for (src/audio): probing a duration, decoding any dropped file to
# 16-bit PCM as WAV on a pipe, silencedetect into the null muxer, and encoding raw s16le from a
# pipe into the export formats mp3, ogg, opus, adts (aac), ipod (m4a), flac and aiff (a joined
# export with its chapters read from an ffmetadata file), and making a long recording compact for
# transcription (Opus in Ogg) and cutting it into pieces (segment). The
# encoders are the ones a full ffmpeg picks by default for those muxers: LAME for MP3, libvorbis
# and libopus because ffmpeg's own Vorbis and Opus encoders are marked experimental and refuse
# to run without -strict, the native AAC and FLAC encoders, and big-endian PCM for AIFF.
ffmpeg_decoders=(mp3float mp3 mp2float flac vorbis opus aac aac_latm alac
  wmav1 wmav2 wmapro
  pcm_s16le pcm_s16be pcm_s24le pcm_s24be pcm_s32le pcm_s32be pcm_f32le pcm_f32be pcm_f64le
  pcm_f64be pcm_u8 pcm_s8 pcm_alaw pcm_mulaw adpcm_ms adpcm_ima_wav adpcm_ima_qt gsm_ms)
ffmpeg_demuxers=(wav w64 mp3 flac ogg mov aac aiff matroska asf pcm_s16le ffmetadata)
ffmpeg_parsers=(mpegaudio aac aac_latm flac vorbis opus)
ffmpeg_encoders=(libmp3lame libvorbis libopus aac flac pcm_s16le pcm_s16be)
ffmpeg_muxers=(wav null mp3 ogg opus adts ipod mp4 flac aiff pcm_s16le segment)
ffmpeg_filters=(silencedetect aresample aformat anull atrim)
ffmpeg_flags=(--disable-everything --disable-autodetect --enable-w32threads
  --disable-doc --disable-ffplay --disable-avdevice --disable-postproc --disable-swscale
  --disable-network --disable-debug
  --enable-libmp3lame --enable-libvorbis --enable-libopus
  --enable-protocol=file,pipe
  "--enable-decoder=$(IFS=,; echo "${ffmpeg_decoders[*]}")"
  "--enable-demuxer=$(IFS=,; echo "${ffmpeg_demuxers[*]}")"
  "--enable-parser=$(IFS=,; echo "${ffmpeg_parsers[*]}")"
  "--enable-encoder=$(IFS=,; echo "${ffmpeg_encoders[*]}")"
  "--enable-muxer=$(IFS=,; echo "${ffmpeg_muxers[*]}")"
  "--enable-filter=$(IFS=,; echo "${ffmpeg_filters[*]}")"
  --enable-bsf=aac_adtstoasc)
ffmpeg_recipe="${version[ffmpeg]} | $toolchain_id | $vorbis_recipe | $opus_recipe | $lame_recipe | ${ffmpeg_flags[*]}"
if ! built ffmpeg "$ffmpeg_recipe"; then
  start ffmpeg
  src=$(unpack ffmpeg)
  lame=$(prefix_of lame) vorbis=$(prefix_of libvorbis) opus=$(prefix_of opus)
  (cd "$src" &&
    PKG_CONFIG_LIBDIR="$ogg/lib/pkgconfig:$vorbis/lib/pkgconfig:$opus/lib/pkgconfig" \
      ./configure --prefix="$(prefix_of ffmpeg)" \
      --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=$host- \
      --cc=$cc --cxx=$cxx --ld=$cc --pkg-config=pkg-config --pkg-config-flags=--static \
      --extra-cflags="-I$lame/include" --extra-ldflags="-L$lame/lib -static" \
      "${ffmpeg_flags[@]}" >"$src/marloft-configure.log" 2>&1 &&
    make -j"$jobs" >"$src/marloft-make.log" 2>&1 && make install >>"$src/marloft-make.log" 2>&1) ||
    { echo "windows-deps: ffmpeg failed; see $src/marloft-*.log and $src/ffbuild/config.log" >&2; exit 1; }
  # Only the two programs are wanted; the static libraries and headers are dropped.
  rm -rf "$(prefix_of ffmpeg)"/{include,lib,share}
  finish ffmpeg "$ffmpeg_recipe"
fi
if [ "$want" = ffmpeg ]; then
  rm -rf "$work"
  log "ffmpeg.exe, ffprobe.exe: $(prefix_of ffmpeg)/bin"
  exit 0
fi

# ---- libcurl over Schannel --------------------------------------------------------------------
# HTTP and HTTPS only, TLS by Windows itself (certificates from the system store), no zlib,
# IDN, SSH, LDAP or HTTP/2 libraries: Marloft only posts audio to a transcription service.
curl_flags=(-DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF -DCURL_DISABLE_LDAP=ON)
curl_recipe="${version[curl]} | $toolchain_id | ${curl_flags[*]}"

gtest_flags=(-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF)
gtest_recipe="${version[googletest]} | $toolchain_id | ${gtest_flags[*]}"

cmake_build() {
  local name=$1 recipe=$2
  shift 2
  built "$name" "$recipe" && return 0
  start "$name"
  local src
  src=$(unpack "$name")
  cmake -S "$src" -B "$src/marloft-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_FIND_ROOT_PATH=/usr/$host -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$(prefix_of "$name")" "$@" >"$src/marloft-configure.log" 2>&1 &&
    cmake --build "$src/marloft-build" --parallel "$jobs" >"$src/marloft-make.log" 2>&1 &&
    cmake --install "$src/marloft-build" >/dev/null ||
    { echo "windows-deps: $name failed; see $src/marloft-*.log" >&2; exit 1; }
  finish "$name" "$recipe"
}
cmake_build curl "$curl_recipe" "${curl_flags[@]}"
cmake_build googletest "$gtest_recipe" "${gtest_flags[@]}"

# ---- Boost and nlohmann/json: Debian's own headers, and nothing else of /usr/include -----------
# Both are header-only and the same on every system. The cross build must not see the rest of
# the machine's /usr/include (glibc's headers would shadow MinGW's), so only these two folders
# are linked into a folder of their own. nlohmann's CMake package files are copied (not linked)
# so that they compute their include folder from where they lie.
headers=$cache/headers
rm -rf "$headers"
mkdir -p "$headers/include" "$headers/share/cmake/nlohmann_json"
ln -s /usr/include/boost "$headers/include/boost"
ln -s /usr/include/nlohmann "$headers/include/nlohmann"
cp /usr/share/cmake/nlohmann_json/*.cmake "$headers/share/cmake/nlohmann_json/"

# ---- the Wine prefix ---------------------------------------------------------------------------
# Made once per Wine version. Mono and Gecko are not wanted (no .NET, no HTML in these programs)
# and could not be downloaded anyway.
wineprefix=$cache/wine
wine_id=$(dpkg-query -W -f='${Version}' wine64)
if [ ! -f "$wineprefix/.marloft-wine" ] || [ "$(cat "$wineprefix/.marloft-wine")" != "$wine_id" ]; then
  log "setting up the Wine prefix"
  rm -rf "$wineprefix"
  WINEPREFIX=$wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine" wineboot --init >/dev/null 2>&1
  WINEPREFIX=$wineprefix /usr/lib/wine/wineserver -w
  printf '%s' "$wine_id" >"$wineprefix/.marloft-wine"
fi
rm -rf "$work"

# ---- what the toolchain file and the test scripts read -----------------------------------------
cat >"$cache/toolchain-paths.cmake.new" <<EOF
# Written by scripts/windows-deps.sh: where the cross-built packages of this cache are.
set(MARLOFT_WIN_CURL "$(prefix_of curl)")
set(MARLOFT_WIN_GTEST "$(prefix_of googletest)")
set(MARLOFT_WIN_HEADERS "$headers")
set(MARLOFT_WIN_FFMPEG_BIN "$(prefix_of ffmpeg)/bin")
set(MARLOFT_WIN_WINEPREFIX "$wineprefix")
set(MARLOFT_WIN_WINE "$wine")
EOF
mv "$cache/toolchain-paths.cmake.new" "$cache/toolchain-paths.cmake"
cat >"$cache/env.sh.new" <<EOF
# Written by scripts/windows-deps.sh: source it to run the cross-built programs under Wine.
export WINEPREFIX="$wineprefix"
export WINEDEBUG=-all
export MARLOFT_WIN_WINE="$wine"
export MARLOFT_WIN_FFMPEG_BIN="$(prefix_of ffmpeg)/bin"
EOF
mv "$cache/env.sh.new" "$cache/env.sh"

log "cache: $cache"
for p in libogg libvorbis opus lame curl googletest ffmpeg; do
  log "  $(basename "$(prefix_of $p)")"
done
log "  ffmpeg.exe, ffprobe.exe: $(prefix_of ffmpeg)/bin"
log "  Boost and nlohmann/json headers: $headers/include"
log "  Wine prefix: $wineprefix (loader $wine, WINEDEBUG=-all)"
log "  toolchain paths: $cache/toolchain-paths.cmake; shell settings: $cache/env.sh"
