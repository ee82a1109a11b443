#!/usr/bin/env bash
# Installs the Debian packages of tools/packages.txt that are not installed yet.
# Quiet when everything is present; runs apt-get update once before installing.
# Waits (up to ten minutes) for another apt-get or dpkg holding apt's lock.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/packages.txt")

[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
apt_sudo=
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  apt_sudo=sudo
fi
# Another apt-get or dpkg at work is waited for, not taken for a failure.
. "$here/apt-lock.sh"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { apt_update -q && apt_install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "package installation failed" >&2
  exit 1
fi
rm -f "$log"
