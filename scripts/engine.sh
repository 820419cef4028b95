#!/usr/bin/env bash
# Gives the tests a Docker engine: the one that already answers, or a dockerd
# of our own with its socket, data and state under fixed paths, so that the
# images built for the tests survive from one run to the next.
#
#   eval "$(scripts/engine.sh start)"  answers with export lines: DOCKER_HOST,
#                                      and VANTLE_ENGINE_STARTED=1 when this
#                                      run started the engine
#   scripts/engine.sh stop             stops the engine that start started
#   scripts/engine.sh run CMD...       start, run CMD with DOCKER_HOST, stop
#                                      only what it started
#
# When the engine cannot start, the engine's own last log lines go to
# standard error and the script fails: tests never silently skip the engine.
set -euo pipefail

docker=/usr/bin/docker
root=${VANTLE_TEST_DOCKER_ROOT:-/var/lib/vantle-test-docker}
# The exec root holds containerd's sockets, whose paths must stay short.
exec_root=/run/vantle-test-docker
socket=/run/vantle-test-docker.sock
pidfile=/run/vantle-test-docker.pid
log=$root/dockerd.log
start_limit=${VANTLE_ENGINE_START_SECONDS:-90}

answers() {
  DOCKER_HOST=$1 "$docker" version --format '{{.Server.Version}}' >/dev/null 2>&1
}

# The engine the environment already points at, or the system's default one.
existing_host() {
  if [ -n "${DOCKER_HOST:-}" ] && answers "$DOCKER_HOST"; then
    printf '%s\n' "$DOCKER_HOST"
  elif answers unix:///var/run/docker.sock; then
    printf '%s\n' unix:///var/run/docker.sock
  elif answers "unix://$socket"; then
    # Ours, left running by an earlier run that was killed: use it, and leave
    # it running, since this run did not start it.
    printf '%s\n' "unix://$socket"
  fi
}

fail_with_log() {
  echo "engine.sh: $1" >&2
  if [ -f "$log" ]; then
    echo "engine.sh: the last lines of $log:" >&2
    tail -n 25 "$log" >&2
  fi
  exit 1
}

start() {
  local host
  host=$(existing_host)
  if [ -n "$host" ]; then
    printf 'export DOCKER_HOST=%q\n' "$host"
    return
  fi
  if [ "$(id -u)" -ne 0 ]; then
    fail_with_log "no container engine answers, and only root can start dockerd"
  fi
  command -v /usr/sbin/dockerd >/dev/null ||
    fail_with_log "no container engine answers and /usr/sbin/dockerd is missing; run scripts/install-deps.sh"

  mkdir -p "$root/data" "$exec_root"
  rm -f "$socket"
  # Its own address range keeps its networks out of the way of an engine that
  # may start later under the system's defaults.
  setsid /usr/sbin/dockerd \
    --host "unix://$socket" \
    --data-root "$root/data" \
    --exec-root "$exec_root" \
    --pidfile "$pidfile" \
    --default-address-pool base=172.29.0.0/16,size=24 \
    >"$log" 2>&1 </dev/null &
  local pid=$!

  local waited=0
  until answers "unix://$socket"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      fail_with_log "dockerd exited while starting"
    fi
    if [ "$waited" -ge "$start_limit" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      fail_with_log "dockerd did not answer within ${start_limit}s"
    fi
    sleep 1
    waited=$((waited + 1))
  done
  printf 'export DOCKER_HOST=%q\n' "unix://$socket"
  printf 'export VANTLE_ENGINE_STARTED=1\n'
}

stop() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  # Only a dockerd: a stale file may name a process that reused the number.
  if [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != dockerd ]; then
    return 0
  fi
  kill -TERM "$pid"
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge 30 ]; then
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 1
    waited=$((waited + 1))
  done
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  run)
    shift
    # Assigned first: a failure inside eval's argument would go unnoticed.
    engine_env=$(start)
    eval "$engine_env"
    status=0
    "$@" || status=$?
    if [ "${VANTLE_ENGINE_STARTED:-}" = 1 ]; then
      stop
    fi
    exit "$status"
    ;;
  *)
    echo "usage: engine.sh start|stop|run COMMAND..." >&2
    exit 2
    ;;
esac
