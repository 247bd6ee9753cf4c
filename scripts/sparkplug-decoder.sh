#!/usr/bin/env bash
# Installs the npm package sparkplug-payload (the Eclipse Tahu payload library) into the folder
# given, once; the Sparkplug tests decode what the edge node publishes with it.
set -euo pipefail
dir=${1:?usage: sparkplug-decoder.sh FOLDER}
if [ -f "$dir/node_modules/sparkplug-payload/package.json" ]; then
    exit 0
fi
mkdir -p "$dir"
npm install --prefix "$dir" --no-audit --no-fund --prefer-offline --loglevel=error sparkplug-payload
