#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them: built by scripts/package.sh on a clean clone of the
# committed tree (lintian errors and API reference warnings fail the build), installed with
# apt-get, then the installed lumadump run on a corpus file, its completion checked against
# its --help, and the consumer programs built against the installed liblumacodec-dev. The
# packages are removed again on every exit, so that no later build links the installed
# library. Needs root or sudo (it installs into /usr).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages=(lumarin lumadump liblumacodec0 liblumacodec-dev)

"$root/scripts/install-deps.sh" git cmake ninja-build g++ pkg-config desktop-file-utils appstream

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300)
[ "$(id -u)" -ne 0 ] && apt=(sudo "${apt[@]}")

for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        fail "$p is installed already; remove it first (apt-get remove ${packages[*]})"
    fi
done

work="$(mktemp -d)"
remove_packages() {
    local installed=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
            installed+=("$p")
    done
    if [ ${#installed[@]} -gt 0 ]; then
        "${apt[@]}" purge "${installed[@]}" > /dev/null && echo "removed ${installed[*]}"
    fi
    rm -rf "$work"
}
trap remove_packages EXIT

# The committed tree as a clone has it: nothing untracked, no build directory.
git clone -q "$root" "$work/clone"
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" "$work/clone/scripts/package.sh" "$work/debs" \
    > "$work/package.log" 2>&1 || { tail -n 60 "$work/package.log"; fail "the packages do not build"; }
grep -E '^[WIN]: ' "$work/package.log" || true
pass "packages built, lintian reports no error"

(cd "$work/debs" && "${apt[@]}" install ./*.deb) > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install ./*.deb failed"; }
pass "installed: $(cd "$work/debs" && echo *.deb)"

version="$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt" | head -n 1)"
[ "$(command -v lumadump)" = /usr/bin/lumadump ] || fail "lumadump is not /usr/bin/lumadump"
[ "$(env -u LD_LIBRARY_PATH lumadump --version)" = "lumadump $version" ] ||
    fail "lumadump --version says '$(lumadump --version)', not 'lumadump $version'"
lib="$(env -u LD_LIBRARY_PATH ldd /usr/bin/lumadump | sed -n 's/.*liblumacodec\.so\.[0-9]* => \([^ ]*\).*/\1/p')"
lib="$(readlink -f "$lib")" # /lib is /usr/lib on a merged-/usr system
case "$lib" in /usr/lib/*) ;; *) fail "lumadump loads '$lib', not the installed library" ;; esac
corpus="$root/tests/data/corpus/files/ca-ISRG_Root_X1.der"
listing="$(env -u LD_LIBRARY_PATH lumadump "$corpus")" || fail "lumadump failed on $corpus"
head -n 1 <<< "$listing" | grep -q -E '^ *0 d=0 +hl=4 +l= *1387 cons: SEQUENCE$' ||
    fail "unexpected first line: $(head -n 1 <<< "$listing")"
grep -q 'sha256WithRSAEncryption' <<< "$listing" || fail "the listing names no algorithm"
pass "lumadump $version from $lib decodes $(basename "$corpus") ($(wc -l <<< "$listing") lines)"

# Every option of --help is completed, from the installed completion file.
completion=/usr/share/bash-completion/completions/lumadump
offered="$(bash -c 'source "$1"; COMP_WORDS=(lumadump --); COMP_CWORD=1; _lumadump
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completion")"
for option in $(lumadump --help | grep -o -E -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -x -- "$option" <<< "$offered" || fail "$completion does not complete $option"
done
pass "the bash completion offers every option of lumadump --help"

[ -f /usr/share/doc/liblumacodec-dev/html/classAsn1BerReader.html ] ||
    fail "no API reference in /usr/share/doc/liblumacodec-dev/html"
appstreamcli validate --no-net /usr/share/metainfo/io.github.lumarin.metainfo.xml > /dev/null ||
    fail "the installed metainfo does not validate"
desktop-file-validate /usr/share/applications/lumarin.desktop || fail "the desktop entry does not validate"
pass "API reference, metainfo and desktop entry installed"

# Consumers outside the tree, with nothing but the installed packages: the CMake package
# from the default prefix and pkg-config's default search path.
consumer="$work/consumer"
cmake -S "$root/tests/consumer/package" -B "$consumer" -G Ninja > "$work/consumer.log" ||
    { cat "$work/consumer.log"; fail "the find_package consumer does not configure"; }
grep -q "Found lumacodec $version in /usr/lib/" "$work/consumer.log" ||
    fail "the consumer found another lumacodec: $(grep 'Found lumacodec' "$work/consumer.log")"
cmake --build "$consumer" > /dev/null || fail "the find_package consumer does not build"
env -u LD_LIBRARY_PATH "$consumer/roundtrip" "$corpus" || fail "the round trip failed"
env -u LD_LIBRARY_PATH "$consumer/example" "$corpus" > /dev/null || fail "the README example failed"
# shellcheck disable=SC2046
g++ -std=c++17 -fPIC -Wall -Wextra -Werror -o "$work/roundtrip-pkgconfig" \
    "$root/tests/consumer/roundtrip.cpp" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs lumacodec) ||
    fail "the pkg-config consumer does not build"
env -u LD_LIBRARY_PATH "$work/roundtrip-pkgconfig" "$corpus" || fail "the pkg-config round trip failed"
pass "find_package and pkg-config consumers build and run against liblumacodec-dev"

echo "Package tests passed."
