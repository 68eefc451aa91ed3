#!/usr/bin/env bash
# Installs what is missing, builds, and starts the operator program in a demo
# folder whose settings point the head and the output at loopback.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

demo="$top/demo"
mkdir -p "$demo"
if [ ! -f "$demo/Varnok.INI" ]; then
  cat > "$demo/Varnok.INI" <<'INI'
[Settings]
IPAddress_Sonar1=127.0.0.1
IPAddress_Output1=127.0.0.1
INI
fi

bin="$top/build/release"
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -x "$bin/varnok-headsim" ]; then
  "$bin/varnok-headsim" --address 127.0.0.1 --port 4040 &
  sim_pid=$!
  echo "Sonar head simulator listening on 127.0.0.1:4040"
fi

cd "$demo"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running Varnok offscreen for a moment."
  QT_QPA_PLATFORM=offscreen timeout 5 "$bin/varnok" || true
  echo "Varnok ran offscreen in $demo; set DISPLAY to see its window."
else
  echo "Starting Varnok in $demo"
  "$bin/varnok"
fi
