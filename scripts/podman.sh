#!/usr/bin/env bash
# Gives the end-to-end tests a real Podman 5 with Docker Compose v2, beside
# the Docker engine. Debian 12's Podman (4.3) has no `podman compose`, and
# Debian 13's cannot be installed here without a newer C library, so Debian
# 13's Podman lives in a root file system of its own (debootstrap, kept under
# a fixed path like the stand-ins' root). That root is the root of a mount
# namespace of its own, kept open by a file; a `podman` wrapper on PATH enters
# it with nsenter and runs Podman in the caller's folder. (A chroot is not
# enough: crun cannot pivot into a container from inside one, and the
# commands of `podman exec` then see the host's files.)
#
#   eval "$(scripts/podman.sh start)"  sets it up (once), mounts, opens the
#                                      firewall for Podman's bridges, starts
#                                      the API service; answers with the lines
#                                      to eval: PATH with the wrapper's folder
#                                      first, VANTLE_ENGINE=podman, DOCKER_HOST
#                                      unset, VANTLE_PODMAN_STARTED=1 when this
#                                      run started something
#   eval "$(scripts/podman.sh start rootless)"
#                                      the same for rootless Podman: the user
#                                      tester (uid 1500) inside, its own API
#                                      service, and VANTLE_E2E_RUN_AS, the ids
#                                      vantle must run with
#   scripts/podman.sh stop [rootless]  stops the API service that start
#                                      started; unmounts when neither service
#                                      nor any container runs
#   scripts/podman.sh service stop|start [rootless]
#                                      only an API service (a test turns it
#                                      off to see `up` refused)
#   scripts/podman.sh run CMD...       start, run CMD, stop what it started
#
# Without systemd there is no socket activation and no health-check timer:
# the API services are started by hand, and nothing runs health checks unless
# someone asks (Vantle's `up` does).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts=$PWD/scripts

base=${VANTLE_TEST_PODMAN_ROOT:-/var/lib/vantle-test-podman}
state=/run/vantle-test-podman
namespace=$state/mount-namespace
# Folders that apps and test data live in, seen inside at the same paths.
read -r -a shared <<<"${VANTLE_TEST_PODMAN_SHARE:-/tmp}"
start_limit=30
# Rootless Podman's user inside; no such user needs to exist on the host.
user=tester
uid=1500

packages=(podman crun conmon catatonit netavark aardvark-dns nftables docker-compose containers-storage
  uidmap passt)
key=$(printf '%s\n' trixie "${packages[@]}" | sha256sum | cut -c1-12)
root=$base/rootfs-$key

say() { echo "podman.sh: $*" >&2; }

# shellcheck source=scripts/debian-archive.sh
source "$scripts/debian-archive.sh"

# Rootful or rootless: the wrapper's folder, the API socket (the path `podman
# info` reports; /run/podman and /run/user/<uid> are the host's, so the path
# answers on both sides) and the service's log.
role=rootful
set_role() {
  role=$1
  case $role in
    rootful) bin=$base/bin socket_dir=/run/podman ;;
    rootless) bin=$base/bin-rootless socket_dir=/run/user/$uid/podman ;;
    *) say "no such kind of Podman: $role (rootful or rootless)"; exit 2 ;;
  esac
  socket=$socket_dir/podman.sock
  log=$base/service-$role.log
}
set_role rootful

# Podman's settings for a host without systemd, on a kernel that mixes cgroup
# v1 and v2: cgroupfs, events in a file, and netavark's nftables driver (a
# table of its own; its iptables driver would write into the tables that the
# host's older iptables manages).
configure() {
  local r=$1
  mkdir -p "$r/etc/containers"
  cat >"$r/etc/containers/containers.conf" <<'EOF'
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"

[network]
firewall_driver = "nftables"
EOF
  cat >"$r/etc/containers/storage.conf" <<'EOF'
[storage]
driver = "overlay"
runroot = "/run/containers/storage"
graphroot = "/var/lib/containers/storage"
EOF
}

# Rootful Podman gives containers and build steps 1048576 open files and
# processes, above this process's hard limits; without CAP_SYS_RESOURCE (not
# granted in every sandbox) crun cannot raise them, so they get the hard
# limits instead.
limit_containers() {
  local dropin=$root/etc/containers/containers.conf.d/50-limits.conf capabilities files processes
  capabilities=$(awk '/^CapEff:/ { print $2 }' /proc/self/status)
  files=$(ulimit -Hn)
  processes=$(ulimit -Hu)
  local limits=()
  if ! (((0x$capabilities >> 24) & 1)); then
    [ "$files" != unlimited ] && [ "$files" -lt 1048576 ] && limits+=("\"nofile=$files:$files\"")
    [ "$processes" != unlimited ] && [ "$processes" -lt 1048576 ] && limits+=("\"nproc=$processes:$processes\"")
  fi
  if [ ${#limits[@]} = 0 ]; then
    rm -f "$dropin"
    return
  fi
  mkdir -p "$(dirname "$dropin")"
  printf '[containers]\ndefault_ulimits = [%s]\n' "$(IFS=,; printf '%s' "${limits[*]}")" >"$dropin.new"
  mv "$dropin.new" "$dropin"
}

# The root file system, made once: debootstrap of Debian 13 with Podman,
# Docker Compose and what they need, without recommended packages.
make_root() {
  [ -f "$root/.complete" ] && return
  local archive
  archive=$(debian_archive)
  if [ -z "$archive" ]; then
    say "no Debian archive in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
    exit 1
  fi
  command -v debootstrap >/dev/null || { say "debootstrap is missing; run scripts/install-deps.sh"; exit 1; }
  say "debootstrap of Debian 13 with Podman from $archive into $root (two or three minutes)"
  mkdir -p "$base"
  rm -rf "$root.partial"
  local joined
  joined=$(IFS=,; printf '%s' "${packages[*]}")
  if ! debootstrap --variant=minbase --include="$joined" trixie "$root.partial" "$archive" \
      >"$base/debootstrap.log" 2>&1; then
    say "debootstrap failed; the end of $base/debootstrap.log:"
    tail -n 20 "$base/debootstrap.log" >&2
    exit 1
  fi
  rm -rf "$root.partial"/var/cache/apt/archives/*.deb "$root.partial"/var/lib/apt/lists/*
  configure "$root.partial"
  rm -rf "$root"
  mv "$root.partial" "$root"
  touch "$root/.complete"
}

# Rootless Podman's user, with subordinate ids (useradd gives them).
add_user() {
  grep -q "^$user:" "$root/etc/passwd" ||
    chroot "$root" useradd --create-home --uid "$uid" --user-group --shell /bin/sh "$user"
}

# The wrapper: Podman inside the namespace, with the caller's environment, in
# the caller's folder, which must be the same folder there (device and inode).
# Rootless, it enters through a set-user-id copy of nsenter that only the
# rootless user's group may run (entering a mount namespace takes root), and
# becomes that user inside; vantle then runs as that user too, as a developer
# would.
write_wrapper() {
  local enter
  mkdir -p "$bin"
  if [ "$role" = rootful ]; then
    enter="/usr/bin/nsenter --mount=\"\$namespace\" --"
  else
    install -o root -g "$uid" -m 4750 /usr/bin/nsenter "$bin/.nsenter.new"
    mv "$bin/.nsenter.new" "$bin/.nsenter"
    enter="$bin/.nsenter --mount=\"\$namespace\" -- /usr/bin/setpriv --reuid=$uid --regid=$uid --init-groups"
    enter+=" /usr/bin/env HOME=/home/$user XDG_RUNTIME_DIR=/run/user/$uid"
  fi
  {
    echo '#!/bin/bash'
    echo "# $role Podman 5 from $root, run from the host; written by scripts/podman.sh."
    printf 'namespace=%q\n' "$namespace"
    printf 'shared=%q\n' "${shared[*]}"
    cat <<'EOF'
set -eu
if [ "$(stat -f -c %T -- "$namespace" 2>/dev/null)" != nsfs ]; then
  echo "podman: Podman's test root is not set up; run scripts/podman.sh start" >&2
  exit 125
fi
here=$(pwd -P)
# The kernel mixes cgroup v1 and v2; Podman sees only v1.
export PODMAN_IGNORE_CGROUPSV1_WARNING=1
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# shellcheck disable=SC2016 # expanded by the inner shell
EOF
    echo "exec $enter /bin/sh -c '"
    cat <<'EOF'
  if [ "$(stat -c %d:%i -- "$1" 2>/dev/null)" != "$2" ]; then
    echo "podman: $1 is not shared with Podman'\''s root; run it from a folder under $3" >&2
    exit 125
  fi
  cd "$1" && shift 3 && exec podman "$@"' podman "$here" "$(stat -c %d:%i -- "$here")" "$shared" "$@"
EOF
  } >"$bin/podman.new"
  chmod 755 "$bin/podman.new"
  mv "$bin/podman.new" "$bin/podman"
}

mounted() { [ "$(stat -f -c %T -- "$namespace" 2>/dev/null)" = nsfs ]; }

# The namespace: the root file system bound onto itself (a mount point, so
# that pivot_root and Podman's remount of / work), proc, /sys, /dev with a
# /dev/net/tun that everybody may open (rootless networking needs it, and the
# host's may be root's only), a tmpfs on /run with the host's /run/podman and
# /run/user/<uid> in it, and the shared folders at the same paths; then
# pivot_root. Its mounts are slaves of the host's, so nothing done inside (or
# the unmount at the end) reaches the host's own mounts.
mount_root() {
  mounted && return 1
  # A namespace can be kept open by a file only on a private mount.
  if ! mountpoint -q "$state"; then
    mount --bind "$state" "$state"
    mount --make-private "$state"
  fi
  touch "$namespace"
  mkdir -p /run/podman "/run/user/$uid"
  chown "$uid:$uid" "/run/user/$uid"
  chmod 700 "/run/user/$uid"
  # shellcheck disable=SC2016 # the script's own variables, expanded inside
  unshare --mount="$namespace" --propagation slave /bin/sh -euc '
    root=$1
    shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    # This kernel mixes cgroup v1 and v2, which crun refuses; without the
    # v2 part crun sees plain v1.
    if mountpoint -q "$root/sys/fs/cgroup/unified"; then
      umount "$root/sys/fs/cgroup/unified"
    fi
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=755 tmpfs "$root/dev/net"
    mknod -m 666 "$root/dev/net/tun" c 10 200
    mount -t tmpfs -o mode=755 tmpfs "$root/run"
    for folder in "$@"; do
      mkdir -p "$root$folder"
      mount --rbind "$folder" "$root$folder"
    done
    cd "$root"
    mkdir -p .host
    pivot_root . .host
    umount -l /.host
    rmdir /.host
    # Shared inside, as on a host with systemd (rootless Podman wants it);
    # still a slave of the host'"'"'s, so nothing reaches the host.
    mount --make-rshared /
  ' sh "$root" /run/podman "/run/user/$uid" "${shared[@]}"
  return 0
}

unmount_root() {
  if mounted; then
    umount "$namespace"
  fi
  rm -f "$namespace"
  if mountpoint -q "$state"; then
    umount "$state"
  fi
}

# The Docker engine that the tests start sets the host's forwarding policy to
# DROP when it switches IP forwarding on itself; then the traffic between
# containers on Podman's bridges (the app and MySQL) is dropped. Accepting
# Podman's bridges in FORWARD opens them whatever the policy and whichever
# engine starts first (dockerd puts its own jumps in front and leaves these).
firewall() {
  command -v iptables >/dev/null || return 0
  local way
  for way in -i -o; do
    case $1 in
      open) iptables -C FORWARD "$way" podman+ -j ACCEPT 2>/dev/null ||
              iptables -I FORWARD "$way" podman+ -j ACCEPT ;;
      close) while iptables -D FORWARD "$way" podman+ -j ACCEPT 2>/dev/null; do :; done ;;
    esac
  done
}

# Asked through Podman's own remote client: the host may have no curl.
service_answers() {
  [ -S "$socket" ] &&
    (cd /tmp && timeout 10 "$bin/podman" --remote --url "unix://$socket" version) >/dev/null 2>&1
}

# The pid of the API service this script started, when it still runs.
service_pid() {
  local pid
  pid=$(cat "$state/service-$role.pid" 2>/dev/null || true)
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = podman ] && printf '%s\n' "$pid"
}

service_start() {
  service_answers && return 1
  mkdir -p "$socket_dir"
  [ "$role" = rootful ] || chown "$uid:$uid" "$socket_dir"
  rm -f "$socket"
  # Without the lock's descriptor, which it would otherwise hold for good.
  (cd /tmp && exec setsid "$bin/podman" system service --time=0 "unix://$socket" >>"$log" 2>&1 </dev/null 9>&-) &
  local pid=$! waited=0
  echo "$pid" >"$state/service-$role.pid"
  until service_answers; do
    if ! kill -0 "$pid" 2>/dev/null; then
      say "Podman's $role API service exited while starting; the end of $log:"
      tail -n 20 "$log" >&2
      exit 1
    fi
    if [ "$waited" -ge "$start_limit" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      say "Podman's $role API service did not answer within ${start_limit}s; the end of $log:"
      tail -n 20 "$log" >&2
      exit 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  return 0
}

service_stop() {
  local pid waited=0
  pid=$(service_pid) || return 0
  kill -TERM "$pid"
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge 30 ]; then
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 1
    waited=$((waited + 1))
  done
  rm -f "$state/service-$role.pid"
}

lock() {
  mkdir -p "$state"
  exec 9>"$state.lock"
  flock 9
}

start() {
  if [ "$(id -u)" -ne 0 ]; then
    say "needs root (debootstrap, namespaces and mounts)"
    exit 1
  fi
  make_root
  limit_containers
  [ "$role" = rootful ] || add_user
  write_wrapper
  local started=0
  # One at a time: two starts (or a start and a stop) at once would mount
  # twice or unmount under the other.
  lock
  mount_root && started=1
  [ "$role" = rootless ] || firewall open
  service_start && started=1
  flock -u 9
  printf 'export PATH=%q\n' "$bin:$PATH"
  printf 'export VANTLE_ENGINE=podman\n'
  printf 'unset DOCKER_HOST\n'
  if [ "$role" = rootful ]; then
    printf 'export VANTLE_E2E_PODMAN_SERVICE=%q\n' "bash $scripts/podman.sh service"
  else
    printf 'export VANTLE_E2E_PODMAN_SERVICE=%q\n' "bash $scripts/podman.sh service rootless"
    printf 'export VANTLE_E2E_RUN_AS=%q\n' "$uid:$uid"
  fi
  if [ "$started" = 1 ]; then
    printf 'export VANTLE_PODMAN_STARTED=1\n'
  fi
}

# Whether containers run on this kind of Podman.
containers_run() {
  [ -x "$bin/podman" ] && [ -n "$(cd /tmp && "$bin/podman" ps -q 2>/dev/null)" ]
}

# Stops the role's API service; the namespace goes too when neither service
# runs any more and no container does (they keep its mounts and network).
stop() {
  lock
  service_stop
  mounted || return 0
  local kind
  for kind in rootful rootless; do
    set_role "$kind"
    if service_pid >/dev/null; then
      return 0
    fi
    if containers_run; then
      say "containers still run on $kind Podman; leaving its namespace and firewall rules in place"
      return 0
    fi
  done
  firewall close
  unmount_root
}

case "${1:-}" in
  start)
    set_role "${2:-rootful}"
    start
    ;;
  stop)
    set_role "${2:-rootful}"
    stop
    ;;
  service)
    set_role "${3:-rootful}"
    case "${2:-}" in
      start)
        lock
        mounted || { say "Podman's test root is not set up; run scripts/podman.sh start"; exit 1; }
        service_start || true
        ;;
      stop) lock; service_stop ;;
      *) say "usage: podman.sh service start|stop [rootless]"; exit 2 ;;
    esac
    ;;
  run)
    shift
    podman_env=$(start)
    eval "$podman_env"
    status=0
    "$@" || status=$?
    if [ "${VANTLE_PODMAN_STARTED:-}" = 1 ]; then
      set_role rootful
      stop
    fi
    exit "$status"
    ;;
  *)
    echo "usage: podman.sh start|stop [rootless] | service start|stop [rootless] | run COMMAND..." >&2
    exit 2
    ;;
esac
