#!/usr/bin/env bash
# Builds the engine tests' stand-in images without a registry (see
# tests/standins/README.md): a Debian 12 root file system from debootstrap,
# imported into the engine once, and three images on top of it. An image whose
# recipe and base are unchanged is reused, so only the first run is slow.
#
# Needs root, debootstrap and an engine: Docker (DOCKER_HOST, see
# scripts/engine.sh), or Podman when VANTLE_ENGINE is podman (see
# scripts/podman.sh). Prints the export lines the end-to-end test reads:
# eval "$(standins.sh)".
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${VANTLE_STANDINS_CACHE:-/var/lib/vantle-test-standins}
engine=docker
docker=/usr/bin/docker
build_options=()
if [ "$(printf '%s' "${VANTLE_ENGINE:-}" | tr -d ' ' | tr '[:upper:]' '[:lower:]')" = podman ]; then
  engine=podman
  docker=$(command -v podman) || {
    echo "standins: VANTLE_ENGINE is podman, but podman is not on PATH (see scripts/podman.sh)" >&2
    exit 1
  }
  # Docker's image format, as images loaded from Docker's tars have: Podman's
  # own drops health checks.
  build_options=(--format docker)
fi
# The classic builder: BuildKit would try to fetch the recipe's frontend.
export DOCKER_BUILDKIT=0

# Everything the three images need, installed once into the shared root.
packages=(
  apache2 apache2-utils libapache2-mod-php8.2 php8.2-cli php8.2-mysql
  php8.2-mbstring php8.2-xml php8.2-curl php8.2-intl php8.2-zip php8.2-bcmath
  haproxy mariadb-server mariadb-client
  procps tzdata ca-certificates curl util-linux passwd libcap2-bin
)

say() { echo "standins: $*" >&2; }

digest() { sha256sum | cut -c1-12; }

# shellcheck source=scripts/debian-archive.sh
source scripts/debian-archive.sh

# Podman's Docker-compatible API, which compose talks to, reads a short name
# as one on Docker Hub, where `podman load` of a Docker tar puts images too.
full_tag() {
  local first=${1%%/*}
  if [ "$engine" = podman ] && [ "$first" != "$1" ] && [ "$first" != localhost ] &&
      [[ $first != *[.:]* ]]; then
    printf 'docker.io/%s\n' "$1"
  else
    printf '%s\n' "$1"
  fi
}

# The engine's command, run from /tmp: Podman's wrapper (scripts/podman.sh)
# runs only in folders that its root file system shares.
engine_run() {
  (cd /tmp && "$docker" "$@")
}

label_of() {
  engine_run image inspect --format "{{ index .Config.Labels \"$2\" }}" "$1" 2>/dev/null || true
}

# The base image, named after its package list, from the cached root file
# system; debootstrap runs only when that root is missing or incomplete.
base_image() {
  local key tag root
  key=$(printf '%s\n' bookworm "${packages[@]}" | digest)
  tag=vantle-test/bookworm:$key
  if engine_run image inspect "$tag" >/dev/null 2>&1; then
    printf '%s\n' "$tag"
    return
  fi
  root=$cache/rootfs-$key
  if [ ! -f "$root/.complete" ]; then
    # The stand-ins of both engines may be built at once: one debootstrap.
    exec 8>"$cache/rootfs.lock"
    flock 8
  fi
  if [ ! -f "$root/.complete" ]; then
    local archive
    archive=$(debian_archive)
    if [ -z "$archive" ]; then
      say "no Debian archive in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
      exit 1
    fi
    command -v debootstrap >/dev/null || { say "debootstrap is missing; run scripts/install-deps.sh"; exit 1; }
    say "debootstrap of Debian 12 from $archive into $root (a few minutes)"
    rm -rf "$root.partial"
    mkdir -p "$cache"
    local joined
    joined=$(IFS=,; printf '%s' "${packages[*]}")
    if ! debootstrap --variant=minbase --include="$joined" bookworm "$root.partial" "$archive" \
        >"$cache/debootstrap.log" 2>&1; then
      say "debootstrap failed; the end of $cache/debootstrap.log:"
      tail -n 20 "$cache/debootstrap.log" >&2
      exit 1
    fi
    rm -rf "$root.partial"/var/cache/apt/archives/*.deb "$root.partial"/var/lib/apt/lists/*
    rm -rf "$root"
    mv "$root.partial" "$root"
    touch "$root/.complete"
  fi
  say "importing $root as $tag"
  tar --numeric-owner --exclude=./.complete -C "$root" -c . |
    engine_run import --change 'CMD ["/bin/bash"]' - "$tag" >/dev/null
  printf '%s\n' "$tag"
}

# Builds tests/standins/<folder> as tag on base, unless the image there was
# built from the same files and the same base image (by id). Extra files are copied into the context
# first (the platform scripts come from the program's assets). A subshell,
# so that the context is removed on every way out.
build() (
  local folder=$1 tag base=$3 log
  tag=$(full_tag "$2")
  log=$cache/build-$folder.log
  [ "$engine" = docker ] || log=$cache/build-$engine-$folder.log
  shift 3
  local context
  context=$(mktemp -d -p /tmp)
  # Rootless Podman reads it as its own user.
  chmod 755 "$context"
  # shellcheck disable=SC2064
  trap "rm -rf '$context'" EXIT
  cp -R "tests/standins/$folder/." "$context/"
  local extra
  for extra in "$@"; do
    cp "$extra" "$context/"
  done
  local key base_id
  base_id=$(engine_run image inspect --format '{{.Id}}' "$base")
  key=$( (cd "$context" && find . -type f -print0 | sort -z | xargs -0 sha256sum; echo "$base_id") | digest)
  if [ "$(label_of "$tag" vantle.test.standin)" = "$key" ]; then
    return
  fi
  local previous
  previous=$(engine_run image inspect --format '{{.Id}}' "$tag" 2>/dev/null || true)
  say "building $tag"
  if ! engine_run build --quiet "${build_options[@]}" --build-arg "BASE=$base" \
      --label "vantle.test.standin=$key" --tag "$tag" "$context" >"$log" 2>&1; then
    say "building $tag failed:"
    tail -n 30 "$log" >&2
    exit 1
  fi
  # The image the tag named before, unless something still uses it.
  if [ -n "$previous" ]; then
    engine_run rmi "$previous" >/dev/null 2>&1 || true
  fi
)

if [ "$(id -u)" -ne 0 ]; then
  say "needs root (debootstrap)"
  exit 1
fi
mkdir -p "$cache"
base=$(base_image)
build php-apache morvale/php-apache:8.5r3 "$base" \
  assets/fallback/morvale-apache-entrypoint assets/fallback/morvale-deploy
build haproxy vantle-test/haproxy:standin "$base"
build mysql vantle-test/mysql:standin "$base"

# Docker's suites need the classic builder chosen for them; under Podman
# vantle chooses it itself, and the suites prove that.
[ "$engine" = podman ] || printf 'export DOCKER_BUILDKIT=0\n'
printf 'export VANTLE_E2E_PROXY_IMAGE=%q\n' vantle-test/haproxy:standin
printf 'export VANTLE_E2E_MYSQL_IMAGE=%q\n' vantle-test/mysql:standin
