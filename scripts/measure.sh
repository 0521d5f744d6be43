#!/usr/bin/env bash
# Measures the running program on a private desktop and sound server (Xvfb + openbox,
# PulseAudio with a null sink playing a tone): frame rate and main-thread CPU time per frame
# with 1 and 8 columns and with the Settings window open or closed beside 4 columns, time to
# the first presented frame, and resident memory after 60 seconds.
#   bash scripts/measure.sh [build-dir]      (build it first: bash scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
program=$root/${1:-build}/bin/deruruzo
[[ -x $program ]] || { echo "measure: no program at $program; build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/deruruzo-measure.XXXXXX")
player=
cleanup() {
  [[ -n $player ]] && kill "$player" 2>/dev/null || true
  bash tests/support/pulse_server.sh stop "$work/pulse" >/dev/null 2>&1 || true
  bash tests/support/xvfb_session.sh stop "$work/x" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export DISPLAY
DISPLAY=$(bash tests/support/xvfb_session.sh start "$work/x")
bash tests/support/pulse_server.sh start "$work/pulse" >/dev/null
export XDG_RUNTIME_DIR=$work/pulse/runtime
unset PULSE_SERVER WAYLAND_DISPLAY XDG_DATA_HOME
sox -q -n -r 48000 -c 2 "$work/tone.wav" synth 200 sine 220-880 tremolo 3 60 vol 0.5
paplay "$work/tone.wav" &
player=$!

column() {  # column KIND
  printf '[[columns]]\n[columns.%s]\nbackground_color = [0.1, 0.1, 0.2]\n' "$1"
  if [[ $1 == CustomShader ]]; then
    printf 'shader_src = """\n@fragment\nfn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {\n    let uv = (p.xy - u.offset) / u.resolution;\n    return vec4<f32>(uv, 0.5 + 0.5 * sin(u.time), 1.0);\n}"""\n'
  fi
}
config_of() {  # config_of N: N columns cycling through the kinds
  local kinds=(Oscilloscope BasicShader ImageShader CustomShader)
  for ((i = 0; i < $1; i++)); do column "${kinds[i % 4]}"; done
}

# run NAME COLUMNS SECONDS [settings]: prints the program's own frame statistics.
run() {
  local name=$1 columns=$2 seconds=$3 settings=${4:-}
  local home=$work/home-$name
  mkdir -p "$home/.config/deruruzo"
  config_of "$columns" >"$home/.config/deruruzo/default-config.toml"
  HOME=$home XDG_CONFIG_HOME=$home/.config DERURUZO_FRAME_STATS=$work/$name.stats \
    "$program" 2>"$work/$name.err" &
  local pid=$!
  local window=
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^deruruzo$' 2>/dev/null | head -n 1) && [[ -n $window ]] && break
    sleep 0.1
  done
  if [[ -n $settings ]]; then
    xdotool windowactivate --sync "$window" key --window "$window" c
  fi
  sleep "$seconds"
  if [[ $name == memory ]]; then
    echo "resident memory after ${seconds} s: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
  fi
  kill -TERM "$pid"
  wait "$pid" || true
  printf '%-28s %s\n' "$name:" "$(cat "$work/$name.stats" 2>/dev/null || echo 'no statistics')"
}

echo "frame loop (fps, main-thread CPU per frame without the sleep, first frame after start):"
run one-column 1 10
run eight-columns 8 10
run four-columns 4 10
run four-columns-settings 4 10 settings
run memory 1 60
