#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests the tree against Qt 5.15.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" cmake ninja-build g++ qtbase5-dev qtbase5-dev-tools libgl-dev libssl-dev dumpasn1
build="$root/build-qt5"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARIN_USE_QT5=ON
cmake --build "$build" --parallel
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)"
