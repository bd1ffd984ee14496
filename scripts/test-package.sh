#!/usr/bin/env bash
# Builds the Debian package and proves it on a clean Debian 12: the package is installed with
# apt into a fresh root made by debootstrap, the installed marloft-server is started there as a
# user without rights on the program's folder, the page is fetched and a generated file is cut
# over HTTP, the error log is looked for in that user's data folder, and the package is removed
# again. lintian must find no error in the package.
#
# Usage: scripts/test-package.sh [BUILD_DIR]   (default build-deb; run as root: debootstrap,
# chroot and mount need it)
#
# Kept between runs under MARLOFT_DEBOOTSTRAP_CACHE (default ~/.cache/marloft-debootstrap):
#  - <suite>: the base tree, made once per suite by debootstrap;
#  - <suite>-archives: the packages apt downloaded;
#  - <suite>-deps-<key>: what installing the package added to the base, the package itself
#    removed again, keyed by the package's dependency fields. A run whose package asks for the
#    same dependencies installs it above that layer, and apt then has only the package itself to
#    unpack; a change in the dependencies, or MARLOFT_PKGTEST_FROM_BASE=1, installs everything
#    from the base again (and remakes the layer).
# Every run installs into a throwaway overlay above these, which stay untouched.
# MARLOFT_DEBIAN_MIRROR and MARLOFT_DEBIAN_SECURITY_MIRROR pick the mirrors; by default they are
# those of this machine's own apt sources.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build_dir=${1:-build-deb}
suite=bookworm
# The machine's own apt sources name the mirrors unless the two variables do: the archive that
# carries the suite, and the one that carries its security updates.
configured_mirror() {
  apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 2>/dev/null |
    awk -v want="$1" '$1 == want { sub(/\/$/, "", $2); print $2; exit }'
}
mirror=${MARLOFT_DEBIAN_MIRROR:-$(configured_mirror "$suite")}
security_mirror=${MARLOFT_DEBIAN_SECURITY_MIRROR:-$(configured_mirror "$suite-security")}
if [ -z "$mirror" ] || [ -z "$security_mirror" ]; then
  echo "test-package.sh: no apt source of this machine names $suite and $suite-security;" \
    "set MARLOFT_DEBIAN_MIRROR and MARLOFT_DEBIAN_SECURITY_MIRROR" >&2
  exit 2
fi
cache=${MARLOFT_DEBOOTSTRAP_CACHE:-$HOME/.cache/marloft-debootstrap}
base=$cache/$suite
archives=$cache/$suite-archives

if [ "$(id -u)" -ne 0 ]; then
  echo "test-package.sh: run as root (debootstrap, chroot and mount need it)" >&2
  exit 2
fi

started=$(date +%s)
phase_start=$started
timings=()
phase_done() {
  local now
  now=$(date +%s)
  timings+=("$(printf '%-28s %4ds' "$1" $((now - phase_start)))")
  phase_start=$now
}

# ---- everything made below is undone on any exit ---------------------------------------------
work=""
root=""
server_pid=""
mounts=()
unmount_all() {
  # Innermost first; a mount that will not go is detached rather than left behind.
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
  done
  mounts=()
}
cleanup() {
  local status=$?
  set +e
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  unmount_all
  if [ -n "$work" ]; then
    # Never delete through a mount: a bind of the host's /dev below would take its nodes.
    if grep -q " $work" /proc/mounts; then
      echo "test-package.sh: $work is still mounted; left in place" >&2
    else
      rm -rf "$work"
    fi
  fi
  echo "== times"
  printf '%s\n' "${timings[@]}"
  printf '%-28s %4ds\n' "total" $(($(date +%s) - started))
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_on() {  # mount_on TARGET MOUNT-ARGS...: mounts and remembers it for the clean-up
  local target=$1
  shift
  mount "$@" "$target"
  mounts+=("$target")
}

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# ---- the package ------------------------------------------------------------------------------
echo "== packages needed here"
scripts/install-deps.sh package
phase_done "host packages"

echo "== build ($build_dir) and package"
# Debian's own compiler and linker flags (hardening included), and the last commit's time as the
# package's dates, so that the same commit gives the same files.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMARLOFT_BUILD_TESTS=OFF \
  -DMARLOFT_BUILD_GUI=ON "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
rm -f "$build_dir"/marloft_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/marloft_*_amd64.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb" Depends Recommends Suggests
phase_done "build and package"

echo "== lintian"
# --fail-on error: warnings and notes are listed but do not fail the run.
lintian_status=0
lintian --fail-on error --display-info "$deb" >"$build_dir/lintian.txt" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$build_dir/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || { echo "lintian found errors" >&2; exit 1; }
echo "lintian: no errors"
phase_done "lintian"

# ---- a clean Debian 12 ------------------------------------------------------------------------
echo "== base tree ($base)"
mkdir -p "$cache" "$archives"
if [ ! -f "$base/.marloft-base-complete" ]; then
  rm -rf "$base.partial"
  debootstrap --variant=minbase "$suite" "$base.partial" "$mirror"
  # The same suites a Debian 12 desktop has: the release, its updates, its security fixes.
  cat >"$base.partial/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
EOF
  rm -f "$base.partial"/var/cache/apt/archives/*.deb
  touch "$base.partial/.marloft-base-complete"
  rm -rf "$base"
  mv "$base.partial" "$base"
  echo "base tree made"
else
  echo "base tree from the cache"
fi
phase_done "base tree"

echo "== install into a throwaway root"
# The layer belongs to one base tree and one set of dependency fields.
deps_key=$({
  stat -c %Y "$base/.marloft-base-complete"
  dpkg-deb --field "$deb" Pre-Depends Depends Recommends
} | sha256sum | cut -c1-16)
deps=$cache/$suite-deps-$deps_key
lower=$base
if [ -f "$deps.complete" ] && [ "${MARLOFT_PKGTEST_FROM_BASE:-0}" != 1 ]; then
  lower=$deps:$base
  echo "dependencies from the cached layer $(basename "$deps")"
else
  echo "dependencies installed from the base tree"
fi
# The throwaway root lives beside the cache, so that its upper layer can become the next
# dependency layer by a rename.
work=$(mktemp -d "$cache/run.XXXXXX")
root=$work/root
mkdir -p "$work/upper" "$work/overlay-work" "$root"
mount_on "$root" -t overlay overlay \
  -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay-work"
mount_on "$root/proc" -t proc proc
mount_on "$root/dev" --bind /dev
mount_on "$root/var/cache/apt/archives" --bind "$archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
export DEBIAN_FRONTEND=noninteractive
in_root apt-get update -qq
# What a user types; apt brings the dependencies, Recommends included, as it would for them.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./tmp/$(basename "$deb")" \
  >"$work/apt-install.log" 2>&1 || { tail -30 "$work/apt-install.log"; exit 1; }
grep -E "^(Setting up|Unpacking) marloft" "$work/apt-install.log" | head -2
echo "installed: $(in_root dpkg-query -W -f='${Package} ${Version} ${Status}' marloft)"
echo "packages in the root: $(in_root dpkg-query -W -f='.\n' | wc -l)"
phase_done "install with apt"

echo "== the installed files"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for program in marloft marloft-server marloft-cli; do
  [ "$(in_root sh -c "command -v $program")" = "/usr/bin/$program" ] ||
    fail "$program is not on the search path"
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/marloft/$program" ] ||
    fail "/usr/bin/$program does not lead to the application folder"
  missing=$(in_root ldd "/usr/lib/marloft/$program" | grep "not found" || true)
  [ -z "$missing" ] || fail "$program misses libraries: $missing"
done
for f in /usr/lib/marloft/icon.png /usr/lib/marloft/app/www/index.html \
  /usr/share/applications/marloft.desktop /usr/share/icons/hicolor/48x48/apps/marloft.png \
  /usr/share/icons/hicolor/scalable/apps/marloft.svg /usr/share/doc/marloft/copyright; do
  [ -f "$root$f" ] || fail "$f is missing"
done
in_root ffmpeg -hide_banner -version >/dev/null || fail "ffmpeg does not run"
in_root marloft-cli --help | grep -q "^Uso:" || fail "marloft-cli --help says no usage"
echo "programs on the search path, libraries all found, menu entry, icons and ffmpeg present"

# ---- the installed service, as a user who may not write the program's folder ------------------
echo "== the installed marloft-server"
mkdir -p "$root/tmp/user"
chown 65534:65534 "$root/tmp/user"
# A tone of 2 s and a silence of 1 s, three times, as MP3 by the installed ffmpeg.
in_root ffmpeg -hide_banner -loglevel error -f lavfi \
  -i "aevalsrc='if(lt(mod(t,3),2),0.5*sin(2*PI*440*t),0)':d=9:s=44100" \
  -c:a libmp3lame -b:a 128k /tmp/tres-tons.mp3
out=$work/server.out
chroot --userspec=65534:65534 "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
  HOME=/tmp/user /usr/bin/marloft-server --port 0 >"$out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  # "Marloft servindo em http://127.0.0.1:PORT/#key=KEY": the address a browser opens.
  port=$(sed -n 's|^Marloft servindo em http://127.0.0.1:\([0-9]*\)/#key=.*$|\1|p' "$out")
  key=$(sed -n 's|^Marloft servindo em http://127.0.0.1:[0-9]*/#key=\([A-Za-z0-9_-]*\)$|\1|p' "$out")
  [ -n "$port" ] && [ -n "$key" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$out"; fail "marloft-server ended"; }
  sleep 0.1
done
[ -n "$port" ] || fail "marloft-server did not start: $(cat "$out")"
url=http://127.0.0.1:$port
echo "serving on $url (user nobody)"

curl -fsS "$url/" | grep -q "<title>" || fail "the page is not served"
curl -fsS "$url/app.js" >/dev/null || fail "the page's script is not served"
# The routes answer only requests that carry the run's access key.
[ "$(curl -sS -o /dev/null -w '%{http_code}' "$url/api/erros_srv")" = 403 ] ||
  fail "a request without the access key was answered"
api=(-H "X-Marloft-Key: $key")

cfg=$(python3 -c 'import urllib.parse; print(urllib.parse.quote("{\"target_duration\": 1, \"min_duration\": 0.5, \"max_duration\": 5}"))')
curl -fsS "${api[@]}" --data-binary "@$root/tmp/tres-tons.mp3" \
  -H "Content-Type: application/octet-stream" \
  "$url/api/processar?nome=tres-tons.mp3&cfg=$cfg" >"$work/processar.json"
# Speech blocks 0-2, 3-5 and 6-9 s: the first join reaches the target and closes the clip, so
# the clips are 0-5 and 6 to the end.
token=$(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
if "error" in r: sys.exit("processing failed: " + r["error"])
spans = [(round(c["start"], 1), round(c["end"])) for c in r["clips"]]
if spans != [(0.0, 5), (6.0, 9)]: sys.exit("unexpected clips: %s" % spans)
print(r["token"])' "$work/processar.json") || fail "$(head -c 300 "$work/processar.json")"
curl -fsS "${api[@]}" "$url/api/preview/$token/1" -o "$work/preview.wav"
[ "$(head -c 4 "$work/preview.wav")" = RIFF ] || fail "the preview is not a WAV"
echo "cut over HTTP: clips 0-5 s and 6-9 s, preview of the second is a WAV of $(stat -c %s "$work/preview.wav") bytes"

# A failure of processing is logged, where this user may write, and shown from there.
curl -fsS "${api[@]}" --data-binary "isto não é áudio" "$url/api/processar?nome=x.mp3&cfg=%7B%7D" >/dev/null
log=$root/tmp/user/.local/share/Marloft/erros_servidor.log
grep -q "^\[PROCESSAR\]" "$log" 2>/dev/null || fail "no error log in the user's data folder"
[ ! -e "$root/usr/lib/marloft/app/erros_servidor.log" ] || fail "a log in the program's folder"
curl -fsS "${api[@]}" "$url/api/erros_srv" | grep -q "PROCESSAR" || fail "the log route does not show it"
echo "error log in ~/.local/share/Marloft, shown by the log route"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
phase_done "service checks"

# ---- removal ------------------------------------------------------------------------------------
echo "== removal"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq marloft >/dev/null 2>&1
for f in /usr/bin/marloft /usr/bin/marloft-server /usr/bin/marloft-cli /usr/lib/marloft \
  /usr/share/applications/marloft.desktop; do
  [ ! -e "$root$f" ] && [ ! -L "$root$f" ] || fail "$f is left after removal"
done
echo "removed, nothing of it left"
phase_done "removal"

if [ "$lower" = "$base" ]; then
  # What is left above the base is the dependencies alone: keep it for the next runs.
  unmount_all
  rm -rf "$work/upper/tmp"/* "$deps" "$deps.complete"
  mv "$work/upper" "$deps"
  touch "$deps.complete"
  for old in "$cache/$suite"-deps-*.complete; do
    [ "$old" = "$deps.complete" ] || rm -rf "${old%.complete}" "$old"
  done
  echo "dependency layer kept: $(basename "$deps") ($(du -sh "$deps" | cut -f1))"
  phase_done "keep the dependency layer"
fi

echo "PASS"
