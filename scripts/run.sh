#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds lumarin with Qt 6 and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel --target lumarin
exec "$build/editor/lumarin" "$@"
