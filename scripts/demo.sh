#!/usr/bin/env bash
# Installs what is needed, builds, starts the simulated bus from simulator/samples/demo.ini and
# opens dialtrace with COM1 mapped to it. The demo keeps its settings in build/demo-config, so a
# real installation's settings are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

root=$(pwd)
config="$root/build/demo-config"
link="$root/build/demo-com1"
mkdir -p "$config/Vantor"
cat > "$config/Vantor/dialtrace.conf" <<CONF
[ports]
COM1=$link
CONF

"$root/build/bin/bussim" --config "$root/simulator/samples/demo.ini" --link "$link" --transfer-time &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done

export XDG_CONFIG_HOME="$config"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running dialtrace under Xvfb (nothing will be visible)." >&2
    xvfb-run -a "$root/build/bin/dialtrace"
else
    "$root/build/bin/dialtrace"
fi
