#!/usr/bin/env bash
# Installs what Vantle needs to build and test, from Debian's packages only.
# Idempotent: packages already present are left alone, and apt is not touched
# at all when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang-14 libclang-rt-14-dev pkg-config git
  nlohmann-json3-dev libre2-dev libcurl4-openssl-dev libssl-dev libfmt-dev
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-cpp-dev libcpp-httplib-dev
  shellcheck haproxy php-cli git-lfs
  bash-completion zsh fish tmux
)

# The engine tests need Docker's client with Compose v2. Debian 12 carries only
# Compose v1, so these come from Debian 13 (trixie), whose builds install on
# Debian 12; debootstrap builds the engine tests' images without a registry.
trixie_packages=(docker-cli docker-compose docker.io)
extra_packages=(debootstrap)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}" "${extra_packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# Another docker (for example one in /usr/local/bin) may come first on the
# path, so ask Debian's own program.
compose_v2() {
  /usr/bin/docker compose version 2>/dev/null | grep -Eq 'version v?2\.'
}
missing_trixie=()
for p in "${trixie_packages[@]}"; do
  installed "$p" || missing_trixie+=("$p")
done
if [ ${#missing_trixie[@]} -eq 0 ] && ! compose_v2; then
  missing_trixie=("${trixie_packages[@]}")
fi

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_trixie[@]} -eq 0 ]; then
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1 || [ "$(id -u)" -ne 0 ]; then
  echo "Vantle's build needs these Debian packages: ${missing[*]} ${missing_trixie[*]}" >&2
  echo "Install them (as root: apt-get install ${missing[*]}; ${missing_trixie[*]} from Debian 13) and run this again." >&2
  exit 1
fi

# shellcheck source=scripts/debian-archive.sh
source "$(dirname "$0")/debian-archive.sh"

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing_trixie[@]} -gt 0 ]; then
  archive=$(debian_archive)
  if [ -z "$archive" ]; then
    echo "No Debian archive found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list; cannot add Debian 13 for ${missing_trixie[*]}." >&2
    exit 1
  fi
  cat >/etc/apt/sources.list.d/vantle-trixie.sources <<SOURCES
Types: deb
URIs: ${archive}
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  # Low priority: nothing is taken from trixie unless asked for by name.
  cat >/etc/apt/preferences.d/vantle-trixie <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 100
PIN
fi

apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_trixie[@]} -gt 0 ]; then
  # "name/trixie" takes only these packages from trixie and their
  # dependencies from Debian 12 where it can; "-t trixie" would also move the
  # C library and the compiler's run-time libraries to Debian 13.
  apt-get install -y -q --no-install-recommends "${trixie_packages[@]/%//trixie}"
fi
