# Sourced by the scripts that install packages (tools/install-packages.sh,
# tools/build-windows.sh): apt-get that waits for another package manager
# instead of stopping at once.
#
#   apt_update [apt-get options...]    apt-get update, once the lock is free
#   apt_install [apt-get options...] pkg...
#
# apt-get install waits by itself (DPkg::Lock::Timeout). apt-get update has
# no such wait: it is started once none of apt's and dpkg's lock files is
# held (fcntl's F_GETLK tells), and started again when
# another apt-get took the lock in between (the look needs python3; without
# it only the second rule applies). Both give up after ten minutes.
# The commands run as root, or through sudo when apt_sudo is "sudo".
apt_sudo=${apt_sudo:-}
qmch_apt_wait=600
qmch_apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# True while any of the lock files is locked by some process (apt and dpkg
# take fcntl locks; F_GETLK asks about them without taking one).
apt_locked() {
  python3 - "${qmch_apt_locks[@]}" <<'PY'
import fcntl, os, struct, sys
for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        continue
    query = struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0)
    kind = struct.unpack("hhqqi", fcntl.fcntl(fd, fcntl.F_GETLK, query))[0]
    os.close(fd)
    if kind != fcntl.F_UNLCK:
        sys.exit(0)
sys.exit(1)
PY
}

# Waits until no lock file is held, telling once that it waits (on
# standard error); false after ten minutes.
apt_wait_for_lock() {
  local waited=0
  while apt_locked; do
    [ "$waited" -eq 0 ] && echo "waiting for another package manager (apt-get or dpkg) to finish..." >&2
    [ "$waited" -ge "$qmch_apt_wait" ] && { echo "apt's lock was still held after $qmch_apt_wait s" >&2; return 1; }
    sleep 2
    waited=$((waited + 2))
  done
  return 0
}

apt_update() {
  local log tries=0
  log=$(mktemp)
  while :; do
    apt_wait_for_lock || { rm -f "$log"; return 1; }
    if ${apt_sudo:+"$apt_sudo"} apt-get update "$@" >"$log" 2>&1; then
      rm -f "$log"
      return 0
    fi
    # Another apt-get took the lock between the look and the start.
    if grep -q 'Could not get lock\|Unable to lock' "$log" && [ "$tries" -lt 30 ]; then
      tries=$((tries + 1))
      sleep 2
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return 1
  done
}

apt_install() {
  ${apt_sudo:+"$apt_sudo"} apt-get install -o DPkg::Lock::Timeout="$qmch_apt_wait" "$@"
}
