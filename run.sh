#!/usr/bin/env bash
# Installs what is missing, builds, and starts the operator program connected to
# the head simulator in a demo folder whose settings point the head and the
# output at loopback. Without a display it runs offscreen for a few seconds,
# records a file, saves a picture of the main window, converts the recording
# when the converter is built, and prints where everything is. The serial
# sensor simulator feeds GPS, motion and sound velocity through pseudo-terminals.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

usage() {
  cat <<'TEXT'
Usage: ./run.sh [--seconds N] [--head ADDRESS]

Builds Varnok and runs it in ./demo against the sonar head simulator
(varnok-headsim on 127.0.0.1, port 4040) and the serial sensor simulator
(varnok-sensorsim: GPS, motion sensor and sound-velocity probe on
pseudo-terminals, which the settings' [Serial Devices] section names as
COM1..COM3). Both simulators read one vessel scenario, ./demo/scenario.txt
(track, roll, pitch and heave, and a seabed with a slope, a mound and a
wreck), so the echoes follow the pose the sensors report; the head answers
after the sound's two-way travel time, as a real head. The demo settings file ./demo/Varnok.INI points the head and the
data output at 127.0.0.1 and leaves the computer clock alone (AutoTimeSync=0).

With a display the main window opens and the program runs until you close it.
Without one (DISPLAY and WAYLAND_DISPLAY unset) it runs offscreen for N seconds
(default 8), records a .qgk file, saves a picture of the main window, converts
the recording with varnok-convert when that program is built (XTF, S7P, S7B and
a GeoPackage of soundings), and prints the paths of what it wrote, with the
GeoTIFF surface the program gridded during the run.

  --seconds N      length of the offscreen run
  --head ADDRESS   use a real sonar head instead of the simulator: no simulator
                   is started and the program runs in ./demo-head, whose
                   Varnok.INI gets IPAddress_Sonar1=ADDRESS (the data output
                   stays on 127.0.0.1 until you change IPAddress_Output1 there
                   or in the program's Data Output dialog). The head listens on
                   TCP port 4040; the computer needs an address in the head's
                   network. You can also edit IPAddress_Sonar1 in any
                   Varnok.INI and start build/release/varnok in that folder.
  --help           this text
TEXT
}

seconds=8
head_address=""
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --head) head_address="${2:?--head needs an address}"; shift 2 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh runtime build
cmake --preset release >/dev/null
cmake --build --preset release

bin="$top/build/release"
if [ -n "$head_address" ]; then
  demo="$top/demo-head"
  sonar_address="$head_address"
else
  demo="$top/demo"
  sonar_address="127.0.0.1"
fi
mkdir -p "$demo"
settings="$demo/Varnok.INI"
if [ ! -f "$settings" ]; then
  cat > "$settings" <<INI
[Settings]
IPAddress_Sonar1=$sonar_address
IPAddress_Output1=127.0.0.1
DisplayType=0
Gain=10
DisplayGain=100
AutoFilename=1
INI
fi
# Whatever an earlier run wrote back, the head address is the one asked for.
sed -i "s/^IPAddress_Sonar1=.*/IPAddress_Sonar1=$sonar_address/" "$settings"
[ -n "$head_address" ] || sed -i "s/^IPAddress_Output1=.*/IPAddress_Output1=127.0.0.1/" "$settings"

sim_pid=""
sensorsim_pid=""
cleanup() {
  for pid in "$sim_pid" "$sensorsim_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
}
trap cleanup EXIT
if [ -z "$head_address" ]; then
  # One vessel behind both simulators: the sensors report its track and motion,
  # the head pings from its pose over the same seabed. Its time starts now.
  scenario="$demo/scenario.txt"
  cat > "$scenario" <<SCENARIO
# The demo vessel (written by run.sh; both simulators read it)
lat = 59.9
lon = 10.7
heading = 45
speed = 5
roll-amplitude = 3
roll-period = 6.5
pitch-amplitude = 1.5
pitch-period = 5
heave-amplitude = 0.4
heave-period = 8
seabed-depth = 20
seabed-slope = 1
seabed-slope-azimuth = 135
mound = 7,7,3,6
wreck = 18,18,12,5,3,45
sonar-x = 1.0
sonar-y = 0.5
sonar-depth = 1.2
seed = 1
start = $(date +%s.%N)
SCENARIO
  # The program must know the head's lever arm the simulator puts it at.
  for kv in SonarXOffsetMeters=1.000 SonarYOffsetMeters=0.500 SonarDepthMeters=1.200; do
    key=${kv%%=*}
    if grep -q "^$key=" "$settings"; then sed -i "s/^$key=.*/$kv/" "$settings"
    else sed -i "/^\[Settings\]/a $kv" "$settings"; fi
  done
  "$bin/varnok-headsim" --address 127.0.0.1 --port 4040 --scenario "$scenario" --seabed-db 20 \
    > "$demo/headsim.log" 2>&1 &
  sim_pid=$!
  sleep 0.5
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "The head simulator did not start (is port 4040 in use?); see $demo/headsim.log" >&2
    exit 1
  fi
  echo "Sonar head simulator listening on 127.0.0.1:4040"

  # Serial sensors: the simulator's pseudo-terminals become COM1..COM3. The
  # demo never sets the computer clock from the simulated GPS.
  devices="$demo/serial-devices.ini"
  rm -f "$devices"
  # An RTK fix, so the demo's soundings meet the survey order and its surfaces fill.
  "$bin/varnok-sensorsim" --scenario "$scenario" --fix-quality 4 --hdop 0.7 --serial-devices "$devices" \
    > "$demo/sensorsim.log" 2>&1 &
  sensorsim_pid=$!
  for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$devices" ] && break; sleep 0.2; done
  if [ -s "$devices" ]; then
    awk 'BEGIN { skip = 0 }
         /^\[/ { skip = ($0 == "[Serial Devices]") }
         !skip && !/^(AutoTimeSync|UsePPSBox)=/' "$settings" > "$settings.new"
    printf '[Synchronization Settings]\nAutoTimeSync=0\nUsePPSBox=0\n' >> "$settings.new"
    cat "$devices" >> "$settings.new"
    mv "$settings.new" "$settings"
    echo "Serial sensor simulator on $(tr '\n' ' ' < "$demo/sensorsim.log")"
  else
    echo "The serial sensor simulator did not start; see $demo/sensorsim.log (running without sensors)"
  fi
fi

cd "$demo"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting Varnok in $demo"
  "$bin/varnok"
  exit 0
fi

echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running Varnok offscreen for $seconds seconds."
picture="$demo/varnok-main-window.png"
output=$(QT_QPA_PLATFORM=offscreen "$bin/varnok" --demo-offscreen "$seconds" --picture "$picture" 2>"$demo/varnok.log") || {
  echo "Varnok ended with an error; see $demo/varnok.log" >&2
  exit 1
}
recording=$(printf '%s\n' "$output" | sed -n 's/^recording: //p')
echo "Varnok ran offscreen in $demo."
[ -f "$picture" ] && echo "  picture of the main window: $picture"
if [ -n "$recording" ] && [ -f "$recording" ]; then
  echo "  recording: $recording ($(stat -c %s "$recording") bytes)"
  if [ -x "$bin/varnok-convert" ]; then
    : > "$demo/convert.log"
    # The formats of the head's maker, and the georeferenced soundings.
    for output in --xtf --s7p --s7b --soundings=gpkg; do
      "$bin/varnok-convert" "$output" --no-progress --settings "$settings" "$recording" >> "$demo/convert.log" 2>&1 ||
        echo "  varnok-convert $output did not convert the recording; see $demo/convert.log"
    done
    for converted in "${recording%.*}".[sS]7[pPbB] "${recording%.*}"_sss.[xX][tT][fF] "${recording%.*}"_soundings.gpkg; do
      [ -f "$converted" ] && echo "  converted: $converted"
    done
  else
    echo "  (varnok-convert is not built, so the recording was not converted)"
  fi
  # The program grids the run's soundings itself and writes the surface at the end.
  surface="${recording%.*}_surface.tif"
  [ -f "$surface" ] && echo "  surface of the run: $surface"
else
  echo "  no recording was written; see $demo/varnok.log"
fi
echo "Set DISPLAY to see the window, or run ./run.sh --help for a real head."
