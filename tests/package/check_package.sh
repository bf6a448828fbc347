#!/usr/bin/env bash
# Checks a built Debian package the way a technician meets it:
#   tests/package/check_package.sh build-package/korvan-veltaro_<version>_<arch>.deb
# - lintian finds no error; the desktop entry, the AppStream metadata and the manual pages
#   in the package pass their validators;
# - apt could install it on this machine (a simulation: nothing is fetched or changed);
# - installed with dpkg into a throw-away root, the window program starts offscreen to its
#   first activation for a user with an empty home and makes that user's data folder; the
#   installed simulated drive starts on its own tables; removing and purging the package
#   leaves the user's data folder as it was.
# The throw-away root keeps this machine's own package database untouched, so the check
# can run on a developer's machine as well as on CI.
set -euo pipefail

deb=$(realpath "$1")
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_package: $*" >&2
  exit 1
}

echo "== lintian"
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.out" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

echo "== control"
[ "$(dpkg-deb -f "$deb" Package)" = korvan-veltaro ] || fail "the package is not named korvan-veltaro"
# No maintainer scripts: installing needs nothing but unpacking (no network), and
# removing cannot reach into anyone's home.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"
apt-get -s -qq install "$deb" >/dev/null || fail "apt cannot satisfy the package's dependencies here"

echo "== metadata"
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
for program in "$unpacked"/usr/bin/*; do
  name=$(basename "$program")
  page=$unpacked/usr/share/man/man1/$name.1.gz
  [ -f "$page" ] || fail "$name has no manual page"
  # The warnings man gives on a page (bad macros, lines it cannot fill) are faults.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page of $name: $warnings"
done
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop || fail "desktop-file-validate refuses the desktop entry"
for metainfo in "$unpacked"/usr/share/metainfo/*.metainfo.xml; do
  appstreamcli validate --no-net "$metainfo" >/dev/null || {
    appstreamcli validate --no-net "$metainfo"
    fail "appstreamcli refuses $(basename "$metainfo")"
  }
done

echo "== install into a throw-away root"
root=$work/root
mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers}
touch "$root"/var/lib/dpkg/status
dpkg_in_root=(dpkg --root="$root" --log=/dev/null --force-depends)
[ "$(id -u)" -eq 0 ] || dpkg_in_root+=(--force-not-root)
# Dependencies are not installed into the empty root (apt's simulation above checks them);
# the programs run on this machine's libraries.
"${dpkg_in_root[@]}" -i "$deb" >"$work/dpkg.out" 2>&1 || fail "dpkg cannot install the package: $(cat "$work/dpkg.out")"

echo "== first start of the installed program"
home=$root/home/technician
mkdir -p "$home"
as_user=(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen)
status=0
messages=$(KV_EXIT_AFTER_START=1 "${as_user[@]}" timeout 60 "$root"/usr/bin/korvan-veltaro 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with status $status at its first start: $messages"
data=$home/.local/share/korvan-veltaro/database1
seed=$root/usr/share/korvan-veltaro/database1
[ -d "$data" ] || fail "the first start made no data folder $data"
for seeded in "$seed"/*; do
  [ -f "$seeded" ] || continue
  cmp -s "$seeded" "$data/$(basename "$seeded")" || fail "the data folder's $(basename "$seeded") differs from the seed"
done
[ -d "$data/ports" ] || fail "the data folder has no ports folder"

echo "== the installed simulated drive"
"${as_user[@]}" "$root"/usr/bin/korvan-veltaro-simdrive --link "$data/ports/COM1" >"$work/simdrive.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
  grep -q '^Linked as' "$work/simdrive.out" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^Linked as' "$work/simdrive.out" || fail "the simulated drive did not start: $(cat "$work/simdrive.out")"
kill "$sim_pid"
sim_status=0
wait "$sim_pid" || sim_status=$?
[ "$sim_status" -eq 0 ] || fail "the simulated drive ended with status $sim_status on SIGTERM: $(cat "$work/simdrive.out")"
sim_pid=

echo "== remove and purge"
echo "the technician's own settings" >"$data/notes.txt"
before=$(cd "$data" && find . -type f -exec md5sum {} + | sort)
"${dpkg_in_root[@]}" -P korvan-veltaro >/dev/null
[ ! -e "$root/usr/bin/korvan-veltaro" ] || fail "purging left the program behind"
[ ! -e "$seed" ] || fail "purging left the seed folder behind"
after=$(cd "$data" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || fail "removing the package changed the user's data folder"

echo "check_package: $(basename "$deb") passes"
