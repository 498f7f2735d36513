#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and the thread stress test (tests/tst_threads.cpp) with ThreadSanitizer
# and runs it; any report fails. Only the AddressSanitizer build gives each element an
# allocation of its own (see BERParser/Asn1BerPool.cpp), so this build runs the element pool
# itself, with its per-thread pages and the handing back of memory between threads.
# Usage: .ci/tsan.sh [build dir prefix]   (default build-tsan: build-tsan-clang++, -g++)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" cmake ninja-build clang libclang-rt-14-dev g++ libtsan2 \
    qt6-base-dev qt6-base-dev-tools libgl-dev
# Both compilers: clang's, and GCC's, which reaches the pool's per-thread heaps through the
# thread pointer where clang reads a thread-local variable.
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$root/.ci/tsan.supp"
# This ThreadSanitizer cannot map its shadow memory beside every address-space layout that
# newer kernels randomise; the run does without randomisation where setarch allows it.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
fi
flags="-fsanitize=thread -fno-omit-frame-pointer"
for compiler in clang++ g++; do
    build="${1:-$root/build-tsan}-$compiler"
    echo "ThreadSanitizer with $compiler"
    # Debug keeps the library's assertions on; -O1 keeps the run within seconds.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
        -DLUMARIN_BUILD_EDITOR=OFF -DLUMARIN_BUILD_LUMADUMP=OFF -DLUMARIN_BUILD_BENCHMARKS=OFF \
        -DLUMARIN_INSTALL=OFF
    cmake --build "$build" --target tst_threads --parallel
    # A report aborts the test: without its crash handler, which would hang under the
    # sanitizer.
    timeout 900 "${run[@]}" "$build/tests/tst_threads" -nocrashhandler
done
