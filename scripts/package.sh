#!/usr/bin/env bash
# Builds the Debian package (build/dialtrace_<version>_amd64.deb) with CPack.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build && cpack -G DEB
