#!/usr/bin/env bash
# Starts and stops a private PulseAudio server for the capture tests.
#   pulse_server.sh start DIR   server with one null sink, socket in DIR/runtime/pulse/native
#   pulse_server.sh stop DIR    stops the server started for DIR
# Clients reach it with XDG_RUNTIME_DIR=DIR/runtime. HOME points into DIR so no user
# configuration or cookie interferes. The pid is kept in DIR/server.pid.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
(($# == 2)) || usage
command=$1
dir=$(realpath -m "$2")
pidfile=$dir/server.pid

private_env() {
  env -u PULSE_SERVER -u DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    XDG_CONFIG_HOME="$dir/home/.config" "$@"
}

stop_server() {
  [[ -f $pidfile ]] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null || true
      sleep 0.1
    fi
  fi
  rm -f "$pidfile"
}

case $command in
start)
  # A server left over from an interrupted run would hold the socket.
  stop_server
  rm -rf "$dir/runtime"
  mkdir -p "$dir/runtime" "$dir/home/.config"
  chmod 700 "$dir/runtime"
  # Started directly (not through a shell function) so that $! is the server's own pid.
  env -u PULSE_SERVER -u DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    XDG_CONFIG_HOME="$dir/home/.config" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
    --load=module-null-sink \
    --load="module-native-protocol-unix auth-anonymous=1" \
    >"$dir/server.log" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 100); do
    if private_env pactl info >/dev/null 2>&1; then
      echo "pulse_server: running as pid $(cat "$pidfile") in $dir/runtime"
      exit 0
    fi
    if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "pulse_server: the server did not come up; its log:" >&2
  cat "$dir/server.log" >&2 || true
  stop_server
  exit 1
  ;;
stop)
  stop_server
  echo "pulse_server: stopped"
  ;;
*)
  usage
  ;;
esac
