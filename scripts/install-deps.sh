#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Marloft need.
# Usage: scripts/install-deps.sh [run|test|package]   (test also brings the browser, display and
# key store; package brings what scripts/test-package.sh needs besides the build)
set -euo pipefail
want=${1:-test}

build_pkgs=(build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev)
# qt6-translations-l10n: Qt's own dialogs in Portuguese.
run_pkgs=(ffmpeg xdg-utils qt6-translations-l10n)
package_pkgs=(dpkg-dev debootstrap lintian python3 curl)
test_pkgs=(xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools chromium
  espeak-ng sox curl fonts-dejavu-core locales clang-format clang libclang-rt-14-dev)

pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}")
[ "$want" = test ] && pkgs+=("${test_pkgs[@]}")
[ "$want" = package ] && pkgs+=("${package_pkgs[@]}")
# The machine may carry its own Node.js (with npm bundled); Debian's is only a fallback.
if [ "$want" = test ] && ! command -v npm >/dev/null 2>&1; then pkgs+=(nodejs npm); fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The window tests run under pt_BR.UTF-8, as a Brazilian user's desktop does.
if [ "$want" = test ] && ! locale -a 2>/dev/null | grep -qix 'pt_BR\.utf-\?8'; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  if grep -q '^# *pt_BR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $sudo_cmd sed -i 's/^# *pt_BR.UTF-8 UTF-8/pt_BR.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'pt_BR.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen >/dev/null
  fi
  $sudo_cmd locale-gen >/dev/null
fi
