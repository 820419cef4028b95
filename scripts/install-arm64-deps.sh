#!/usr/bin/env bash
# Installs what the arm64 cross build and its tests need, from Debian's
# packages only: the cross compiler, the arm64 builds of the libraries the
# program and the tests link (Debian multiarch), and qemu to run them.
# Idempotent: apt is not touched when everything is there.
set -euo pipefail

host_packages=(g++-aarch64-linux-gnu qemu-user-static)
arm64_packages=(
  libc6-dev libre2-dev libssl-dev libfmt-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libyaml-cpp0.7 libcpp-httplib-dev
)
# Debian 12's libyaml-cpp-dev cannot be installed for two architectures at
# once, and the amd64 one is needed by the native build: its arm64 build is
# unpacked into a folder of its own instead (the tests' YAML reader only).
extra_root=${VANTLE_ARM64_ROOT:-/var/lib/vantle-arm64}
extra_packages=(libyaml-cpp-dev:arm64 libyaml-cpp0.7:arm64)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${host_packages[@]}" "${arm64_packages[@]/%/:arm64}"; do
  installed "$p" || missing+=("$p")
done
has_arch=0
dpkg --print-foreign-architectures | grep -qx arm64 && has_arch=1
extra_ready() {
  [ -f "$extra_root/usr/lib/aarch64-linux-gnu/cmake/yaml-cpp/yaml-cpp-config.cmake" ] &&
    [ -e "$extra_root/usr/lib/aarch64-linux-gnu/libyaml-cpp.so" ]
}

unpack_extra() {
  local work
  work=$(mktemp -d)
  chmod 755 "$work"  # apt fetches as its own user
  (cd "$work" && apt-get download "${extra_packages[@]}" >/dev/null)
  rm -rf "$extra_root.partial"
  mkdir -p "$extra_root.partial"
  for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$extra_root.partial"
  done
  rm -rf "$work" "$extra_root"
  mv "$extra_root.partial" "$extra_root"
}

if [ ${#missing[@]} -eq 0 ] && [ "$has_arch" = 1 ]; then
  extra_ready || unpack_extra
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1 || [ "$(id -u)" -ne 0 ]; then
  echo "The arm64 build needs these Debian packages: ${missing[*]}" >&2
  echo "Install them as root (dpkg --add-architecture arm64 first) and run this again." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }
if [ "$has_arch" = 0 ]; then
  dpkg --add-architecture arm64
fi
apt_get update -q
# --no-remove: an arm64 library that cannot stand beside its amd64 twin must
# stop the install rather than take the amd64 one away.
apt_get install -y -q --no-install-recommends --no-remove "${missing[@]}"
extra_ready || unpack_extra
