#!/usr/bin/env bash
# Installs every Debian package Brisvel needs to build, test, fuzz, benchmark, package and demo.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libgmime-3.0-dev libxml2-dev libicu-dev
  qtkeychain-qt6-dev libsecret-1-0 qt6-networkauth-dev xdg-utils
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  dovecot-core dovecot-pop3d dovecot-imapd
  xvfb xauth openbox x11-utils imagemagick fonts-dejavu-core fonts-wqy-microhei fontconfig
  libssl-dev openssl
  gnome-keyring dbus-daemon dbus-bin
  python3 mpop procps iproute2
  desktop-file-utils appstream lintian dpkg-dev file
)

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo -E bash "$0" "$@"
  fi
  echo "scripts/setup.sh installs Debian packages and must run as root (or with sudo available)." >&2
  echo "As root, run: apt-get update && apt-get install -y ${PACKAGES[*]}" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Installing dovecot may start a system-wide server on port 110; Brisvel's tests and demo run
# their own instances, so the system one is stopped and kept from starting again.
if command -v systemctl >/dev/null 2>&1 && systemctl list-unit-files dovecot.service >/dev/null 2>&1; then
  systemctl stop dovecot.service >/dev/null 2>&1 || true
  systemctl disable dovecot.service >/dev/null 2>&1 || true
fi
if [ -x /etc/init.d/dovecot ]; then
  /etc/init.d/dovecot stop >/dev/null 2>&1 || true
fi
if command -v update-rc.d >/dev/null 2>&1; then
  update-rc.d dovecot disable >/dev/null 2>&1 || true
fi
# A system server started without systemd: its master runs without our "-c <config>".
for pid in $(pgrep -x dovecot 2>/dev/null); do
  if ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- ' -c '; then
    kill "$pid" 2>/dev/null || true
  fi
done

echo "setup: all packages present"
