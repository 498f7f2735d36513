#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the tree into a temporary prefix and checks it as a packager and a library user see
# it: the installed files and links, the exported symbols, each public header on its own, the
# program with its desktop entry and metainfo, and three programs outside the tree that decode
# and re-encode a corpus file with lumacodec, found as a CMake package, through pkg-config,
# and built from the sources with add_subdirectory; then that the library loads with dlopen,
# and that an install to a prefix chosen only at install time gives a working pkg-config file.
# Usage: .ci/install-test.sh [6|5]...   (Qt major versions to check; default: 6 and 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

versions=("$@")
[ ${#versions[@]} -eq 0 ] && versions=(6 5)

deps=(cmake ninja-build g++ pkg-config binutils libgl-dev libssl-dev dumpasn1 desktop-file-utils appstream)
for qt in "${versions[@]}"; do
    case "$qt" in
        6) deps+=(qt6-base-dev qt6-base-dev-tools) ;;
        5) deps+=(qtbase5-dev qtbase5-dev-tools) ;;
        *) echo "unknown Qt version '$qt' (use 6 or 5)" >&2; exit 2 ;;
    esac
done
"$root/scripts/install-deps.sh" "${deps[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

corpus="$root/tests/data/corpus/files/ca-ISRG_Root_X1.der"
public_headers="Asn1BerModel.h Asn1BerNode.h Asn1BerParser.h Asn1BerReader.h Asn1BerSerializer.h Asn1BerTextDecoder.h Asn1JerWriter.h Asn1Schema.h Asn1SchemaReader.h Asn1TextBuffer.h Asn1Unicode.h Asn1ValueText.h lumacodec_export.h"

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

check_library() {
    local prefix="$1" libdir
    libdir="$(dirname "$(find "$prefix" -name liblumacodec.so -print -quit)")"
    [ -f "$libdir/liblumacodec.so" ] || fail "no liblumacodec.so under $prefix"
    [ -f "$libdir/pkgconfig/lumacodec.pc" ] || fail "no lumacodec.pc in $libdir/pkgconfig"
    [ -f "$libdir/cmake/lumacodec/lumacodecConfig.cmake" ] ||
        fail "no lumacodecConfig.cmake in $libdir/cmake/lumacodec"
    [ -f "$libdir/cmake/lumacodec/lumacodecConfigVersion.cmake" ] ||
        fail "no lumacodecConfigVersion.cmake in $libdir/cmake/lumacodec"

    # liblumacodec.so -> liblumacodec.so.SOVERSION -> liblumacodec.so.VERSION, the SONAME
    # naming the middle link.
    local version soname real
    version="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion lumacodec)"
    soname="$(readelf -d "$libdir/liblumacodec.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [[ "$soname" =~ ^liblumacodec\.so\.[0-9]+$ ]] || fail "unexpected SONAME '$soname'"
    [ -L "$libdir/liblumacodec.so" ] || fail "liblumacodec.so is not a link"
    [ "$(readlink "$libdir/liblumacodec.so")" = "$soname" ] ||
        fail "liblumacodec.so does not point to $soname"
    [ -L "$libdir/$soname" ] || fail "$soname is not a link"
    [ "$(readlink "$libdir/$soname")" = "liblumacodec.so.$version" ] ||
        fail "$soname does not point to liblumacodec.so.$version"
    real="$libdir/liblumacodec.so.$version"
    if [ ! -f "$real" ] || [ -L "$real" ]; then
        fail "no library file liblumacodec.so.$version"
    fi
    pass "library $soname -> liblumacodec.so.$version with its links, package config and pkg-config file"

    # Only the library's classes are exported, besides the symbols the linker itself defines.
    "$root/tests/headers/check-exports.sh" "$real" ||
        fail "liblumacodec exports more than its classes"
}

# Loadable at run time, as a plugin or a scripting-language extension loads it: no
# initial-exec thread-local variables (the STATIC_TLS flag, which can make dlopen fail once
# the process has used up its static TLS surplus), and a dlopen of the installed library
# that must succeed.
check_dlopen() {
    local base="$1" libdir="$2" soname
    soname="$(readelf -d "$libdir/liblumacodec.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    if readelf -d "$libdir/$soname" | grep -q 'STATIC_TLS'; then
        fail "$soname carries the STATIC_TLS flag: $(readelf -d "$libdir/$soname" | grep FLAGS)"
    fi
    cat > "$base/dlopen.cpp" <<'PROGRAM'
#include <dlfcn.h>
#include <cstdio>
int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    if (dlclose(library) != 0) {
        std::fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    return 0;
}
PROGRAM
    g++ -std=c++17 -Wall -Wextra -o "$base/dlopen" "$base/dlopen.cpp" -ldl ||
        fail "the dlopen program does not build"
    "$base/dlopen" "$libdir/$soname" || fail "dlopen of the installed $soname failed"
    pass "$soname has no STATIC_TLS flag and loads with dlopen"
}

# An install to a prefix chosen only at install time (packaging, staging): the pkg-config
# file must follow it, so that its paths exist and a program builds and runs with them.
check_relocated() {
    local qt="$1" base="$2" moved="$base/moved-prefix" libdir flags path
    cmake --install "$base/build" --prefix "$moved" > "$base.install-moved.log"
    libdir="$(dirname "$(find "$moved" -name liblumacodec.so -print -quit)")"
    [ -f "$libdir/pkgconfig/lumacodec.pc" ] || fail "no lumacodec.pc under $moved"
    local pc=(env PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config)
    read -r -a flags <<< "$("${pc[@]}" --cflags --libs lumacodec)"
    for path in $("${pc[@]}" --cflags-only-I --libs-only-L lumacodec); do
        path="${path#-I}"
        path="${path#-L}"
        [ -d "$path" ] || fail "pkg-config gives $path, which does not exist, for the install in $moved"
    done
    "${pc[@]}" --cflags lumacodec | grep -q -e "-I$moved/" ||
        fail "pkg-config's include path does not lie in $moved: $("${pc[@]}" --cflags lumacodec)"
    "${pc[@]}" --libs lumacodec | grep -q -e "-L$moved/" ||
        fail "pkg-config's library path does not lie in $moved: $("${pc[@]}" --libs lumacodec)"
    g++ -std=c++17 -fPIC -Wall -Wextra -o "$base/roundtrip-moved" \
        "$root/tests/consumer/roundtrip.cpp" "${flags[@]}" ||
        fail "a program does not build with pkg-config's flags for the install in $moved"
    LD_LIBRARY_PATH="$libdir" "$base/roundtrip-moved" "$corpus" ||
        fail "the program built for the install in $moved failed its round trip"
    env LD_LIBRARY_PATH="$libdir" ldd "$base/roundtrip-moved" | grep -q "$moved/" ||
        fail "the program built for the install in $moved does not load its library"
    pass "install to a prefix chosen at install time: pkg-config paths exist, a program builds (Qt $qt)"
}

check_headers() {
    local prefix="$1" libdir="$2" qt="$3" includedir installed h
    includedir="$prefix/include/lumacodec"
    installed="$(cd "$includedir" && find . -type f -printf '%P\n' | sort | tr '\n' ' ')"
    [ "$installed" = "$public_headers " ] ||
        fail "installed headers are '$installed', expected '$public_headers'"
    if grep -n -E '#[[:space:]]*include.*_p\.h' "$includedir"/*.h; then
        fail "a public header includes a private one"
    fi
    # With only the installed headers and pkg-config's flags: each header first in its
    # translation unit, twice (include guard), warnings as errors, Qt's strict settings on.
    local flags
    read -r -a flags <<< "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags lumacodec)"
    for h in $public_headers; do
        printf '#include <%s>\n#include <%s>\n' "$h" "$h" |
            g++ -std=c++17 -fPIC -fsyntax-only -Wall -Wextra -Werror \
                -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII \
                -DQT_NO_CAST_FROM_BYTEARRAY "${flags[@]}" -x c++ - ||
            fail "installed header $h does not compile on its own (Qt $qt)"
    done
    pass "installed headers are exactly the public ones and each compiles on its own"
}

check_program() {
    local prefix="$1"
    if ! grep -q 'install(' "$root/editor/CMakeLists.txt" 2>/dev/null; then
        echo "SKIP: editor/CMakeLists.txt installs nothing yet; not checking lumarin, its" \
            "desktop entry and its metainfo"
        return
    fi
    local program="$prefix/bin/lumarin" lib desktop metainfo
    [ -x "$program" ] || fail "no executable $program"
    # The installed program must load the installed library, not the build tree's.
    lib="$(env -u LD_LIBRARY_PATH ldd "$program" | sed -n 's/.*liblumacodec\.so[^ ]* => \([^ ]*\).*/\1/p')"
    [ -n "$lib" ] || fail "lumarin does not find liblumacodec: $(ldd "$program" | grep lumacodec)"
    case "$(readlink -f "$lib")" in
        "$(readlink -f "$prefix")"/*) ;;
        *) fail "installed lumarin loads $lib instead of the installed library" ;;
    esac
    pass "lumarin is installed and loads the installed library"

    desktop="$(find "$prefix/share/applications" -name '*.desktop' 2>/dev/null | head -n 1)"
    [ -n "$desktop" ] || fail "no desktop entry under $prefix/share/applications"
    desktop-file-validate "$desktop" || fail "$desktop does not validate"
    grep -q -E '^Exec=lumarin( |$)' "$desktop" || fail "$desktop does not start lumarin"
    local icon
    icon="$(sed -n 's/^Icon=//p' "$desktop" | head -n 1)"
    if [ -n "$icon" ] && [ "${icon#/}" = "$icon" ]; then
        find "$prefix/share/icons" "$prefix/share/pixmaps" -name "$icon.*" 2>/dev/null | grep -q . ||
            fail "the icon '$icon' named by $desktop is not installed"
    fi
    pass "desktop entry $(basename "$desktop") validates and starts lumarin"

    metainfo="$(find "$prefix/share/metainfo" -name '*.xml' 2>/dev/null | head -n 1)"
    [ -n "$metainfo" ] || fail "no metainfo file under $prefix/share/metainfo"
    appstreamcli validate --no-net "$metainfo" || fail "$metainfo does not validate"
    grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
        fail "$metainfo does not name $(basename "$desktop") as its launchable"
    pass "metainfo $(basename "$metainfo") validates and names the desktop entry"
}

check_consumers() {
    local qt="$1" base="$2" prefix="$3" libdir="$4"
    local qtflags=()
    [ "$qt" = 5 ] && qtflags=(-DLUMARIN_USE_QT5=ON)

    # CMake package: only the prefix is given; Qt comes through the package's dependencies.
    cmake -S "$root/tests/consumer/package" -B "$base/package" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" > "$base/package.log" ||
        { cat "$base/package.log"; fail "the find_package consumer does not configure"; }
    grep -q "Found lumacodec .* in $prefix/" "$base/package.log" ||
        fail "the find_package consumer found another lumacodec: $(grep 'Found lumacodec' "$base/package.log")"
    cmake --build "$base/package" || fail "the find_package consumer does not build"
    "$base/package/roundtrip" "$corpus" || fail "the find_package consumer's round trip failed"
    # The README's example, which must be the one built here, lists one line per element.
    local listed expected
    listed="$("$base/package/example" "$corpus" | wc -l)" || fail "the README example failed"
    expected="$(wc -l < "$root/tests/data/corpus/expected/$(basename "$corpus").tsv")"
    [ "$listed" -eq "$expected" ] || fail "the README example lists $listed elements, not $expected"
    pass "find_package(lumacodec) consumer (Qt $qt)"

    # pkg-config: a plain compiler command line, nothing of CMake.
    local pc=(env PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config)
    "${pc[@]}" --print-requires lumacodec | grep -q "^Qt${qt}Core" || fail "lumacodec.pc does not require Qt${qt}Core"
    "${pc[@]}" --print-requires lumacodec | grep -q "^Qt${qt}Widgets" || fail "lumacodec.pc does not require Qt${qt}Widgets"
    # shellcheck disable=SC2046
    g++ -std=c++17 -fPIC -Wall -Wextra -o "$base/roundtrip-pkgconfig" \
        "$root/tests/consumer/roundtrip.cpp" $("${pc[@]}" --cflags --libs lumacodec) ||
        fail "the pkg-config consumer does not build"
    LD_LIBRARY_PATH="$libdir" "$base/roundtrip-pkgconfig" "$corpus" ||
        fail "the pkg-config consumer's round trip failed"
    pass "pkg-config consumer (Qt $qt)"

    # The source tree inside another project: it builds there, adds no tests and installs
    # nothing of its own unless asked to.
    cmake -S "$root/tests/consumer/subdirectory" -B "$base/subdirectory" -G Ninja \
        -DLUMARIN_SOURCE_DIR="$root" -DCMAKE_INSTALL_PREFIX="$base/subdirectory-prefix" \
        "${qtflags[@]}" > "$base/subdirectory.log" ||
        { cat "$base/subdirectory.log"; fail "the add_subdirectory consumer does not configure"; }
    cmake --build "$base/subdirectory" || fail "the add_subdirectory consumer does not build"
    (cd "$base/subdirectory" && ctest --output-on-failure) ||
        fail "the add_subdirectory consumer's round trip failed"
    (cd "$base/subdirectory" && ctest -N) | grep -q -x 'Total Tests: 1' ||
        fail "the included tree added tests to the including project"
    cmake --install "$base/subdirectory" > /dev/null
    local extra
    extra="$(cd "$base/subdirectory-prefix" && find . -type f ! -path ./bin/roundtrip)"
    [ -z "$extra" ] || fail "the included tree installed files of its own: $extra"
    pass "add_subdirectory consumer (Qt $qt)"
}

# The README's first C++ example is the program tests/consumer/example.cpp below its two
# comment lines.
diff <(awk '/^```cpp$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$root/README.md") \
    <(tail -n +3 "$root/tests/consumer/example.cpp") ||
    fail "the example in README.md differs from tests/consumer/example.cpp"

for qt in "${versions[@]}"; do
    echo "--- Qt $qt ---"
    base="$work/qt$qt"
    prefix="$base/prefix"
    qtflags=()
    [ "$qt" = 5 ] && qtflags=(-DLUMARIN_USE_QT5=ON)
    cmake -S "$root" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF -DLUMARIN_BUILD_BENCHMARKS=OFF \
        "${qtflags[@]}" > "$base.configure.log" ||
        { cat "$base.configure.log"; fail "the tree does not configure (Qt $qt)"; }
    cmake --build "$base/build" --parallel
    cmake --install "$base/build" > "$base.install.log"
    libdir="$(dirname "$(find "$prefix" -name liblumacodec.so -print -quit)")"

    check_library "$prefix"
    check_headers "$prefix" "$libdir" "$qt"
    check_program "$prefix"
    check_consumers "$qt" "$base" "$prefix" "$libdir"
    check_dlopen "$base" "$libdir"
    check_relocated "$qt" "$base"
done

echo "Install and consumer tests passed (Qt ${versions[*]})."
