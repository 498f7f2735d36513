#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library with compact element links that reach 16 steps of 8 octets (about
# three elements) instead of 16 GiB, and runs the library's test suites: every tree they
# decode, build, copy and delete then mixes compact links with the wide form that links
# beyond the reach take (BERParser/Asn1BerNode_p.h), and must come out as in any build.
# Usage: .ci/link-reach.sh [build dir]   (default build-reach)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${1:-$root/build-reach}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMACODEC_LINK_REACH=16 \
    -DLUMARIN_BUILD_EDITOR=OFF -DLUMARIN_BUILD_LUMADUMP=OFF -DLUMARIN_BUILD_BENCHMARKS=OFF \
    -DLUMARIN_INSTALL=OFF
cmake --build "$build" --parallel 5
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel 5 --timeout 1500
