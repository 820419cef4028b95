#!/usr/bin/env bash
# Installs dist/'s amd64 package into a clean Debian 12 root (an overlay on
# the stand-ins' debootstrap root, which has no container engine), checks
# what it put where, runs vantle version and vantle check there, removes
# the package and checks that the root is as it was.
#
#   scripts/deb-test.sh [PACKAGE]     default: the one amd64 .deb in dist/
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "deb-test: FAIL: $*" >&2
  exit 1
}

deb=${1:-}
if [ -z "$deb" ]; then
  debs=(dist/vantle_*_amd64.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "want exactly one dist/vantle_*_amd64.deb (run make dist)"
  fi
  deb=${debs[0]}
fi
cache=${VANTLE_STANDINS_CACHE:-/var/lib/vantle-test-standins}
base=""
for candidate in "$cache"/rootfs-*; do
  [ -f "$candidate/.complete" ] && base=$candidate && break
done
[ -n "$base" ] || fail "no debootstrap root in $cache (bash scripts/standins.sh makes it)"

work=$(mktemp -d)
root=$work/root
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  umount "$root" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$root" "$work/upper" "$work/overlay-work"
if ! mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
  cp -a "$base/." "$root/"
fi
mount -t proc proc "$root/proc"

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

# Everything but dpkg's own records and log and the scratch folder: files
# with type, mode, size and time, folders with their mode (a folder's time
# moves when dpkg adds and removes an entry in it).
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/lib/dpkg -o -path ./var/log \) -prune \
    -o -type d -printf '%p d %m\n' -o -printf '%p %y %m %s %T@\n' | LC_ALL=C sort)
}

before=$(snapshot)
cp "$deb" "$root/tmp/vantle.deb"
in_root dpkg -i /tmp/vantle.deb >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; }
rm "$root/tmp/vantle.deb"

for path in /usr/bin/vantle /usr/share/man/man1/vantle.1.gz /usr/share/doc/vantle/copyright \
    /usr/share/doc/vantle/changelog.gz /usr/share/bash-completion/completions/vantle \
    /usr/share/zsh/vendor-completions/_vantle /usr/share/fish/vendor_completions.d/vantle.fish; do
  in_root dpkg -S "$path" >/dev/null 2>&1 || fail "the package does not install $path"
  [ -e "$root$path" ] || fail "$path is missing after the install"
done

release=$(sed -n 's/^project(vantle VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=$(in_root vantle version) || fail "vantle version exited with $?"
[[ $version == "vantle $release (commit "*", linux/amd64)" ]] || fail "vantle version printed: $version"
echo "deb-test: $version"

# No engine in the root: check reports the install finding and fails (1).
mkdir -p "$root/tmp/app"
set +e
check=$(in_root sh -c 'cd /tmp/app && vantle --plain check' 2>&1)
code=$?
set -e
[ "$code" = 1 ] || fail "vantle check exited with $code, want 1:"$'\n'"$check"
[[ $check == *"No container engine is installed (Vantle looked for podman and docker)."* ]] ||
  fail "vantle check did not report the missing engine:"$'\n'"$check"
rm -rf "$root/tmp/app"
echo "deb-test: vantle check without an engine exits 1 with the install finding"

in_root dpkg -r vantle >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r"; }
# shellcheck disable=SC2016 # a dpkg-query format, not a shell expression
state=$(in_root dpkg-query -W -f='${db:Status-Status}' vantle 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "after dpkg -r the package is still $state"
after=$(snapshot)
if [ "$before" != "$after" ]; then
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
  fail "dpkg -r left the root changed"
fi
echo "deb-test: dpkg -r leaves the root as it was"
