#!/usr/bin/env bash
# Builds a second tree with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and
# runs every test in it. Any report fails the run: undefined behaviour halts, and so does a
# leak other than the few narrow ones of system libraries listed in scripts/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
# The benchmarks are not run here, and one translation unit per target (a unity build) roughly
# halves the compile time of this tree, the longest part of a full test run. Line tables (-g1)
# are all a report needs to name file and line, and compile faster than full debug information.
BUILD_DIR=build-asan bash scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
    -DDIALTRACE_SANITIZE=ON -DDIALTRACE_BENCHMARKS=OFF -DCMAKE_UNITY_BUILD=ON "$@"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
cd build-asan
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 900
