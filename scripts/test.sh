#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
# One translation unit per target roughly halves the compile time, the longest part of a run;
# without debug information each unit compiles about a fifth faster again.
bash scripts/build.sh -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600)
# The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan).
bash scripts/sanitize.sh
