#!/usr/bin/env bash
# Installs what the Windows build needs, from Debian only: the MinGW-w64 cross
# compiler and Wine from Debian's packages, and RE2, GoogleTest, fmt and
# yaml-cpp built for x86_64-w64-mingw32 from Debian's own source packages, in
# the versions the Linux build uses. The header-only libraries (nlohmann-json,
# tl::expected) are copied as Debian ships them; cpp-httplib's whole header
# comes from its source package.
#
# Prints the prefix the toolchain file reads (cmake/toolchains/x86_64-w64-mingw32.cmake),
# also reachable as $cache/x86_64-w64-mingw32. The prefix is kept outside the
# source tree, under /var/cache (or the user's cache folder when not root), so
# that every clone and worktree of the project, and a fresh clone in CI, reuse
# one build: it is named after the versions and the recipe below, so a second
# run costs seconds and a change of either builds anew (and drops the old).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  cache=${VANTLE_WINDOWS_DEPS_CACHE:-/var/cache/vantle-windows-deps}
else
  cache=${VANTLE_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantle-windows-deps}
fi
host=x86_64-w64-mingw32
# Raise when the steps below change what lands in the prefix.
recipe=2
jobs=${VANTLE_WINDOWS_DEPS_JOBS:-2}

say() { echo "windows-deps: $*" >&2; }

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The Linux build's libraries, whose versions the Windows build copies.
linux_packages=(libre2-dev libgtest-dev libfmt-dev libyaml-cpp-dev nlohmann-json3-dev libexpected-dev libcpp-httplib-dev)
# Wine's TLS is GnuTLS, loaded when a program first asks for it.
cross_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine "libgnutls30:$(dpkg --print-architecture)" dpkg-dev python3 unicode-data)

missing=()
for p in "${linux_packages[@]}" "${cross_packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    say "needs these Debian packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})"
    exit 1
  fi
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
    "${missing[@]}" >&2
fi

# Qualified by the machine's architecture: another one's copy (a cross
# build's) may be installed beside it.
arch=$(dpkg --print-architecture)
source_version() { dpkg-query -W -f='${source:Version}' "$1:$arch"; }
declare -A sources=(
  [re2]=$(source_version libre2-dev)
  [googletest]=$(source_version libgtest-dev)
  [fmtlib]=$(source_version libfmt-dev)
  [yaml-cpp]=$(source_version libyaml-cpp-dev)
  [cpp-httplib]=$(source_version libcpp-httplib-dev)
)
compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
key=$( {
  for s in re2 googletest fmtlib yaml-cpp; do echo "$s=${sources[$s]}"; done
  echo "compiler=$compiler"
  for p in nlohmann-json3-dev libexpected-dev libcpp-httplib-dev; do echo "$p=$(dpkg-query -W -f='${Version}\n' "$p" | head -n 1)"; done
  echo "recipe=$recipe"
} | sha256sum | cut -c1-12)
prefix=$cache/$host-$key

if [ -f "$prefix/.complete" ]; then
  ln -sfn "$prefix" "$cache/$host"
  echo "$prefix"
  exit 0
fi

# apt-get source needs the source index; it is added once, beside the
# binary archive this machine already uses.
fetch_source() {
  local name=$1 version=$2 into=$3
  mkdir -p "$into"
  if ! (cd "$into" && apt-get source --download-only -q "$name=$version" >/dev/null 2>&1); then
    if [ "$(id -u)" -ne 0 ]; then
      say "cannot fetch the source of $name $version; enable Debian's source index (deb-src) and run this again"
      exit 1
    fi
    # shellcheck source=scripts/debian-archive.sh
    source scripts/debian-archive.sh
    local archive
    archive=$(debian_archive)
    if [ -z "$archive" ]; then
      say "no Debian archive found to add the source index for"
      exit 1
    fi
    say "adding Debian's source index ($archive) for apt-get source"
    cat >/etc/apt/sources.list.d/vantle-sources.sources <<SOURCES
Types: deb-src
URIs: ${archive}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get -o DPkg::Lock::Timeout=900 update -q >&2
    (cd "$into" && apt-get source --download-only -q "$name=$version" >&2)
  fi
  local dscs=("$into"/*.dsc)
  local dsc=${dscs[0]}
  rm -rf "$into/tree"
  dpkg-source --no-check -x "$dsc" "$into/tree" >/dev/null
}

# Each library is built once into the prefix and marked done, so a run that
# was stopped goes on where it stopped.
work=$cache/work-$key
mkdir -p "$work" "$prefix/include" "$prefix/lib" "$prefix/.done"

toolchain=$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake
cross_cmake() {
  local src=$1 build=$2
  shift 2
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVANTLE_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  nice -n 10 cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# Fetches, unpacks (Debian's patches applied) and builds one source package.
build_library() {
  local name=$1
  shift
  [ -f "$prefix/.done/$name" ] && return
  say "fetching the source of $name ${sources[$name]}"
  fetch_source "$name" "${sources[$name]}" "$work/$name"
  say "building $name"
  if [ "$name" = re2 ]; then
    # RE2's Unicode tables are generated files that Debian's source leaves
    # out; they are made again from Debian's own Unicode data, as Debian's
    # build does.
    (cd "$work/re2/tree" && python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
      python3 re2/make_unicode_groups.py >re2/unicode_groups.cc &&
      perl re2/make_perl_groups.pl >re2/perl_groups.cc) || { say "could not generate RE2's tables"; exit 1; }
  fi
  cross_cmake "$work/$name/tree" "$work/$name/build" "$@"
  rm -rf "${work:?}/$name"
  touch "$prefix/.done/$name"
}

build_library re2 -DRE2_BUILD_TESTING=OFF
build_library googletest -Dgtest_disable_pthreads=OFF
build_library fmtlib -DFMT_DOC=OFF -DFMT_TEST=OFF
build_library yaml-cpp -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF

# cpp-httplib: Debian's package splits the header and ships the rest as a
# Linux library; its source holds the whole header (Debian's patches
# applied), which builds on Windows as it is.
if [ ! -f "$prefix/.done/cpp-httplib" ]; then
  say "fetching the source of cpp-httplib ${sources[cpp-httplib]}"
  fetch_source cpp-httplib "${sources[cpp-httplib]}" "$work/cpp-httplib"
  cp "$work/cpp-httplib/tree/httplib.h" "$prefix/include/httplib.h"
  rm -rf "${work:?}/cpp-httplib"
  touch "$prefix/.done/cpp-httplib"
fi

# Header-only libraries as Debian ships them, with their CMake and pkg-config
# descriptions where the build asks for them.
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake" "$prefix/include/tl" "$prefix/lib/pkgconfig"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp /usr/include/tl/expected.hpp "$prefix/include/tl/"
cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only)
Version: $(dpkg-query -W -f='${Version}\n' libcpp-httplib-dev | head -n 1 | cut -d+ -f1)
Libs: -lws2_32
Cflags: -I\${includedir}
PC

rm -rf "$work"
touch "$prefix/.complete"
ln -sfn "$prefix" "$cache/$host"
for old in "$cache/$host"-* "$cache"/work-*; do
  [ "$old" = "$prefix" ] || rm -rf "$old"
done
say "ready in $prefix"
echo "$prefix"
