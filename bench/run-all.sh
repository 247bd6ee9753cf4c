#!/usr/bin/env bash
# Runs every benchmark of a build tree and prints one table: each figure on one line as
# "name: ratio (limit …)", the ratio taken against a limit measured in the same run.
# A figure taken against a physical floor (wire time, time-outs) says so as
# "name: ratio (limit …, floor)": nothing can beat the floor, so a ratio below 0.99 means
# the floor is wrong, and fails like a ratio above its limit.
# Usage: bench/run-all.sh [BUILD_DIR] [-v]   (-v also prints each benchmark's notes)
# Exit status: 0 when every benchmark ran, every figure is within its limit and no figure
# lies below its floor.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build
verbose=0
for arg in "$@"; do
    case "$arg" in
    -v) verbose=1 ;;
    *) build=$arg ;;
    esac
done
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

mapfile -t benches < <(find "$build/bench" -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort)
if [ ${#benches[@]} -eq 0 ]; then
    echo "no benchmarks in $build/bench: build first (cmake --build $build)" >&2
    exit 2
fi

status=0
scratch=$(mktemp)
trap 'rm -f "$scratch"' EXIT
for bench in "${benches[@]}"; do
    name=$(basename "$bench")
    start=$(date +%s)
    "$bench" >"$scratch" 2>&1
    rc=$?
    echo "# $name ($(($(date +%s) - start)) s)"
    grep -E '^[^ #][^:]*: [-0-9.]+ \(limit ' "$scratch"
    [ $verbose -eq 1 ] && grep -vE '^[^ #][^:]*: [-0-9.]+ \(limit ' "$scratch" | sed 's/^/    /'
    if [ $rc -ne 0 ]; then
        echo "$name: FAILED (exit status $rc)"
        sed 's/^/    /' "$scratch" | tail -n 20
        status=1
    fi
    grep -q 'EXCEEDED' "$scratch" && status=1
    below=$(awk '/^[^ #][^:]*: [-0-9.]+ \(limit [^)]*, floor\)/ {
                 sub(/^[^:]*: /, ""); if ($1 + 0 < 0.99) n++ } END { print n + 0 }' "$scratch")
    if [ "$below" -gt 0 ]; then
        echo "$name: $below figure(s) BELOW FLOOR (under 0.99 of a physical floor)"
        status=1
    fi
done
exit $status
