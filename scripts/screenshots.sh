#!/bin/sh
# Saves PNG screenshots of dialtrace's main window, live trend, bus monitor, test window and about box for
# the help document, under Xvfb: at 96 dpi, and at QT_SCALE_FACTOR=1.5 into OUTPUT-DIR/scale-1.5. Uses
# the bus simulator (bussim) when it has been built, otherwise runs against a port that does
# not exist.
#
#   scripts/screenshots.sh [BUILD-DIR] [OUTPUT-DIR]      (defaults: build, help/images)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/help/images}

if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xauth >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
        apt-get install -y xvfb xauth
    else
        echo "screenshots.sh: needs xvfb-run and xauth (apt-get install xvfb xauth)" >&2
        exit 1
    fi
fi

cmake --build "$build" --target dialtrace_shots
# The simulator, where this tree has it.
cmake --build "$build" --target bussim >/dev/null 2>&1 || true

work=$(mktemp -d)
simulator_pid=
cleanup() {
    if [ -n "$simulator_pid" ]; then
        kill "$simulator_pid" 2>/dev/null || true
        wait "$simulator_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

com1="$work/com1"
if [ -x "$build/bin/bussim" ]; then
    # A bus of our own: a two-channel pressure transmitter and a temperature transmitter.
    config="$work/bus.ini"
    cat >"$config" <<'BUS'
[pressure]
address=1
baud=9600
type=Q21_0110
identity=VQ21-0601
range=1.6
unit=1
decimals=3
outLow=+0.000
outHigh=+1.600
L1=+1.200
L2=+1.000
L3=+1.000
L4=+0.500
L5=+0.450
pattern=2
RP0=+0.812
RP1=+0.455
motion=sine
amplitude=0.3
period=20
[temperature]
address=5
baud=19200
type=T5000111
identity=VT500-0302
range=100.0
unit=0
decimals=1
outLow=+000.0
outHigh=+100.0
RP0=+061.3
RT0=+23.5
BUS
    "$build/bin/bussim" --config "$config" --link "$com1" >"$work/bussim.out" &
    simulator_pid=$!
    tries=0
    while [ ! -e "$com1" ] && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "screenshots.sh: simulator on $(head -n 1 "$work/bussim.out")"
else
    echo "screenshots.sh: no simulator built; COM1 is a port that does not exist"
fi

mkdir -p "$out"
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/dialtrace_shots" "$out" "$com1"
# The same windows at one and a half times the size, as on a high-density screen.
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1.5 \
    xvfb-run -a -s "-screen 0 1920x1536x24" "$build/bin/dialtrace_shots" "$out/scale-1.5" "$com1"
