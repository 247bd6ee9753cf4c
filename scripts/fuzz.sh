#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time (seconds per target, default 60). Inputs that
# crash are written into tests/fuzz/corpus/<target>/ so ctest replays them from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
command -v clang++ >/dev/null || { sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y clang libclang-rt-14-dev; }
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIALTRACE_FUZZ=ON
cmake --build build-fuzz -j"$(nproc)"
status=0
for target in reply typeword numberformat transaction checkentry replyfields; do
    scratch="build-fuzz/corpus/$target"
    mkdir -p "$scratch"
    echo "== fuzz_$target for ${seconds}s"
    if ! "build-fuzz/tests/fuzz/fuzz_$target" "$scratch" "tests/fuzz/corpus/$target" \
            -max_total_time="$seconds" -artifact_prefix="tests/fuzz/corpus/$target/crash-" \
            -print_final_stats=1 2>&1 | tail -n 12; then
        status=1
    fi
done
exit $status
