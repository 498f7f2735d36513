#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages lumarin, lumadump, liblumacodec0 and liblumacodec-dev from this
# tree (debian/), checks them with lintian and leaves them in the output directory.
# Installs what building needs that is missing. The tree is copied first, so that the build
# leaves it as it was; uncommitted changes are built too.
# Usage: scripts/package.sh [output-dir]   (default: build-deb/)
#        DEB_BUILD_OPTIONS=nocheck scripts/package.sh   skips the test suite in the build
#        JOBS=N scripts/package.sh                      builds with N jobs (default: all cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build-deb}" && cd "${1:-$root/build-deb}" && pwd)"

# debhelper first: the build dependencies name its compatibility level, a virtual package.
"$root/scripts/install-deps.sh" dpkg-dev debhelper fakeroot lintian
# The rest as debian/control lists them, without version constraints or architecture marks.
mapfile -t missing < <(cd "$root" && dpkg-checkbuilddeps 2>&1 |
    sed -n 's/.*Unmet build dependencies: //p' | tr ' ' '\n' |
    sed -e 's/:native$//' -e '/^(/d' -e '/)$/d' -e '/^|$/d' -e '/^$/d')
if [ ${#missing[@]} -gt 0 ]; then
    "$root/scripts/install-deps.sh" "${missing[@]}"
fi

# The version is the project's: debian/changelog must say the same.
version="$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt" | head -n 1)"
changelog="$(cd "$root" && dpkg-parsechangelog -S Version)"
if [ "$version" != "$changelog" ]; then
    echo "debian/changelog is at $changelog, CMakeLists.txt at $version: add a changelog entry" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$work/lumarin-$version"
mkdir "$src"
if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    # Tracked and untracked files that git does not ignore, less those deleted meanwhile.
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
        tar --null -T - -cf -) | tar -xf - -C "$src"
else
    tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

(cd "$src" && dpkg-buildpackage -b -us -uc -j"${JOBS:-$(nproc)}")

rm -f "$out"/*.deb
for deb in "$work"/*.deb; do
    case "$deb" in *-dbgsym_*) continue ;; esac
    mv "$deb" "$out/"
done
# Errors fail; warnings and notes are shown.
lintian --fail-on error "$out"/*.deb
echo "Packages in $out:"
ls -1 "$out"/*.deb
