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
  shellcheck haproxy php-cli
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1 || [ "$(id -u)" -ne 0 ]; then
  echo "Vantle's build needs these Debian packages: ${missing[*]}" >&2
  echo "Install them (as root: apt-get install ${missing[*]}) and run this again." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
