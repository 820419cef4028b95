#!/usr/bin/env bash
# Builds the release files into dist/ (make dist):
#   vantle_<version>_amd64.deb, vantle_<version>_arm64.deb
#   vantle-<version>-linux-amd64.tar.gz, vantle-<version>-linux-arm64.tar.gz
#   vantle-<version>-windows-amd64.zip, when the project has a windows preset
#   SHA256SUMS over all of them
# The version is what the program reports: its release alone when the
# commit carries the tag v<release> and the tree was clean, otherwise
# <release>+git.<commit>, with .modified for a tree with uncommitted changes.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

bash scripts/install-deps.sh
bash scripts/install-arm64-deps.sh
bash scripts/install-dist-deps.sh

cmake --preset release >/dev/null
nice -n 10 cmake --build --preset release --target vantle
cmake --preset arm64 >/dev/null
nice -n 10 cmake --build --preset arm64 --target vantle
windows=0
if cmake --list-presets=configure 2>/dev/null | grep -q '"windows"'; then
  windows=1
  bash scripts/windows-configure.sh
  nice -n 10 cmake --build --preset windows --target vantle
fi

die() {
  echo "dist: $*" >&2
  exit 1
}

# "vantle 0.1.0 (commit abc1234-modified, g++ 12.2.0, linux/amd64)"
read_version() {
  local line
  line=$("$@" version) || die "$* version failed"
  [[ $line =~ ^vantle\ ([^ ]+)\ \(commit\ ([^,]+),\ .*,\ ([a-z]+)/([a-z0-9]+)\)$ ]] ||
    die "cannot read the version line: $line"
  release=${BASH_REMATCH[1]}
  commit=${BASH_REMATCH[2]}
  target="${BASH_REMATCH[3]}/${BASH_REMATCH[4]}"
}

read_version build/release/vantle
[ "$target" = linux/amd64 ] || die "build/release/vantle is for $target"
amd64_commit=$commit
read_version qemu-aarch64-static build/arm64/vantle
[ "$target" = linux/arm64 ] || die "build/arm64/vantle is for $target"
[ "$commit" = "$amd64_commit" ] || die "the amd64 build says commit $amd64_commit, the arm64 build $commit"

modified=0
if [[ $commit == *-modified ]]; then
  modified=1
  commit=${commit%-modified}
fi
tag=$(git describe --exact-match --tags --match 'v[0-9]*' HEAD 2>/dev/null || true)
if [ -n "$tag" ] && [ "$tag" != "v$release" ]; then
  die "the commit is tagged $tag, but the program's release is $release (project version in CMakeLists.txt)"
fi
if [ -n "$tag" ] && [ "$modified" = 0 ]; then
  version=$release
elif [ "$commit" = unknown ]; then
  version="$release+unknown"
else
  version="$release+git.$commit"
fi
[ "$modified" = 1 ] && version="$version.modified"

# Dates and file times come from the commit, so that two runs on the same
# tree make the same files.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

rm -rf dist build/dist
mkdir -p dist build/dist
work=$(cd build/dist && pwd)

perl scripts/manpage.pl build/release/vantle packaging/vantle.h2m "$date" >"$work/vantle.1"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$work/vantle.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || die "the manual page has warnings:"$'\n'"$warnings"

# The project has no address of its own yet: a reserved domain stands in.
maintainer=${VANTLE_MAINTAINER:-"Vantle developers <vantle@example.org>"}
description="run a PHP web app locally the way Morvale runs it
 Vantle runs a PHP web app on your own computer the way the Morvale
 container platform runs it: on Morvale's PHP and Apache image, with its
 virtual host, php.ini, build and deployment scripts, health check and cron
 entries, optionally with a local MySQL 5.6 server, behind an HAProxy front
 end. It drives Docker or Podman with Docker Compose v2, and diagnoses the
 computer and the project (vantle check)."

stage_common() {
  local root=$1
  install -D -m 0644 README.md "$root/README.md"
}

# The program, stripped, with its manual page and copyright notice.
stage_program() {
  local binary=$1 strip=$2 dest=$3
  install -D -m 0755 "$binary" "$dest"
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$dest"
}

# The Debian package for one architecture.
make_deb() {
  local arch=$1 binary=$2 strip=$3
  local root="$work/deb-$arch" doc
  rm -rf "$root"
  mkdir -p "$root/DEBIAN"
  stage_program "$binary" "$strip" "$root/usr/bin/vantle"
  install -D -m 0644 "$work/vantle.1" "$root/usr/share/man/man1/vantle.1"
  gzip -9n "$root/usr/share/man/man1/vantle.1"
  # Where Debian's bash-completion, zsh and fish look for them.
  install -D -m 0644 packaging/completion/vantle.bash "$root/usr/share/bash-completion/completions/vantle"
  install -D -m 0644 packaging/completion/_vantle "$root/usr/share/zsh/vendor-completions/_vantle"
  install -D -m 0644 packaging/completion/vantle.fish "$root/usr/share/fish/vendor_completions.d/vantle.fish"
  doc="$root/usr/share/doc/vantle"
  install -D -m 0644 packaging/copyright "$doc/copyright"
  {
    echo "vantle ($version) unstable; urgency=medium"
    echo
    echo "  * Release built from commit $commit."
    echo
    echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"

  # The libraries the program really loads at start (the C library: the
  # rest is linked in); libcurl is loaded only when a request is made.
  local shlibs
  shlibs=$(cd "$work" && mkdir -p shlibs/debian && cd shlibs &&
    printf 'Source: vantle\n\nPackage: vantle\nArchitecture: any\n' >debian/control &&
    DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "-e$root/usr/bin/vantle" 2>&1)
  [[ $shlibs == shlibs:Depends=* ]] || die "dpkg-shlibdeps: $shlibs"

  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  cat >"$root/DEBIAN/control" <<CONTROL
Package: vantle
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: ${shlibs#shlibs:Depends=}
Recommends: libcurl4
Suggests: docker.io | podman, git-lfs
Section: devel
Priority: optional
Description: $description
CONTROL
  dpkg-deb --root-owner-group -Zxz --build "$root" "dist/vantle_${version}_${arch}.deb" >/dev/null
}

# The tarball for one architecture: one folder with everything in it.
make_tarball() {
  local arch=$1 binary=$2 strip=$3
  local name="vantle-$version-linux-$arch"
  local root="$work/$name"
  rm -rf "$root"
  stage_program "$binary" "$strip" "$root/vantle"
  install -D -m 0644 "$work/vantle.1" "$root/vantle.1"
  install -D -m 0644 packaging/copyright "$root/COPYRIGHT"
  for file in vantle.bash _vantle vantle.fish; do
    install -D -m 0644 "packaging/completion/$file" "$root/completion/$file"
  done
  stage_common "$root"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$work" -cf - "$name" | gzip -9n >"dist/$name.tar.gz"
}

make_deb amd64 build/release/vantle strip
make_deb arm64 build/arm64/vantle aarch64-linux-gnu-strip
make_tarball amd64 build/release/vantle strip
make_tarball arm64 build/arm64/vantle aarch64-linux-gnu-strip

if [ "$windows" = 1 ]; then
  name="vantle-$version-windows-amd64"
  root="$work/$name"
  rm -rf "$root"
  install -D -m 0755 build/windows/vantle.exe "$root/vantle.exe"
  install -D -m 0644 packaging/completion/vantle.ps1 "$root/vantle.ps1"
  install -D -m 0644 packaging/copyright "$root/COPYRIGHT.txt"
  stage_common "$root"
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$work" && find "$name" | LC_ALL=C sort | zip -q -X -9 "$OLDPWD/dist/$name.zip" -@)
else
  echo "dist: no windows preset, so no Windows zip" >&2
fi

# Lintian: no error; the warnings it may give are named in the README.
for deb in dist/*.deb; do
  lintian --fail-on error --tag-display-limit 0 "$deb"
done

(cd dist && sha256sum -- * >SHA256SUMS)
ls -l dist
