#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static analysis of the library and the programs: clang-tidy with the checks in .clang-tidy,
# over the compile commands of a Qt 6 build with clang, and cppcheck. Any finding fails.
# Suppress a false positive only on its line, with its reason:
#   clang-tidy: // NOLINT(check-name): reason     cppcheck: // cppcheck-suppress id
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" cmake ninja-build clang clang-tidy cppcheck \
    qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev dumpasn1

build="$root/build-static"
jobs="$(nproc)"
# A full build: clang-tidy needs the generated headers (moc, uic, the export header).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DLUMARIN_BUILD_BENCHMARKS=OFF -DLUMARIN_INSTALL=OFF \
    -DBUILD_TESTING=OFF
cmake --build "$build" --parallel

ours="(BERParser|editor|lumadump)"
echo "clang-tidy"
run-clang-tidy -p "$build" -j "$jobs" -quiet -header-filter="^$root/$ours/[^/]+\.h$" \
    "^$root/$ours/[^/]+\.cpp$" > "$build/clang-tidy.log" 2>&1 || status=$?
# Keep the findings, not the per-file command lines and counts of suppressed warnings.
sed -r 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" \
    | grep -vE '^(clang-tidy-[0-9]+ |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Enabled checks|Running clang-tidy)' || true
if [ "${status:-0}" -ne 0 ]; then
    echo "clang-tidy found problems (full log: $build/clang-tidy.log)"
    exit 1
fi

echo "cppcheck"
# The Qt library file knows Qt's macros (Q_OBJECT, signals, slots, Q_ASSERT, ...); the few
# it lacks, and the export macro, are defined away. Qt's own headers are not read.
cppcheck --enable=warning,performance,portability --inline-suppr --error-exitcode=1 \
    --library=qt --std=c++17 --language=c++ -q -j "$jobs" \
    -D__GNUC__ -D__linux__ -DQ_OS_LINUX -DQ_NEVER_INLINE= -DLUMACODEC_EXPORT= \
    -I "$root/BERParser" -I "$root/editor" -I "$root/lumadump" \
    -I "$build/editor/lumarin_core_autogen/include" \
    "$root/BERParser" "$root/editor" "$root/lumadump"
echo "Static analysis found nothing."
