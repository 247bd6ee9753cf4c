#!/usr/bin/env bash
# Installs what building, running and testing the tools need on Debian 12.
set -euo pipefail

packages=(
    cmake g++ ninja-build pkg-config git
    qt6-base-dev qt6-serialport-dev qt6-translations-l10n libgl-dev
    fonts-noto-cjk fonts-dejavu-core
    xvfb xauth
    poppler-utils
    qt6-charts-dev libqt6opengl6-dev
    mosquitto mosquitto-clients libmosquitto-dev
    openssl ca-certificates
    ser2net
    libmodbus-dev mbpoll python3-pymodbus python3-serial-asyncio
    python3 python3-serial
    clang-format
    dpkg-dev fakeroot lintian help2man
    protobuf-compiler libprotobuf-dev
    nodejs
    tshark
)
# The Sparkplug tests decode what we publish with the npm package sparkplug-payload, run by node.
if ! command -v npm >/dev/null; then
    packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
# tshark's package asks whether ordinary users may capture; the tests only read files.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
