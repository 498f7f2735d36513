#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails unless every symbol the shared library exports belongs to one of its classes or to
# the Asn1ValueText namespace (members, vtables, type information and thunks), besides the
# few the linker defines.
# Weak definitions of Qt's own inline members are let through: Qt exports its classes, so
# such a member keeps default visibility, and a build without inlining (-O0) emits it as a
# weak copy that the dynamic linker folds into Qt's. A strong symbol of a Qt class still fails.
# Usage: check-exports.sh LIBRARY   (the nm to use may be given in NM)
set -euo pipefail
library="$1"
classes="Asn1BerNode|Asn1BerParser|Asn1BerSerializer|Asn1BerModel|Asn1BerReader|Asn1BerTextDecoder|Asn1Schema|Asn1SchemaReader|Asn1JerWriter|Asn1TextBuffer|Asn1OidNames|Asn1ValueText"

symbols="$("${NM:-nm}" -D --defined-only -C "$library")"
[ -n "$symbols" ] || { echo "no exported symbols in $library" >&2; exit 1; }
unexpected="$(echo "$symbols" |
    grep -v -E '^[0-9a-fA-F]+ [WV] (Q[A-Za-z0-9_]*|QtPrivate)::' |
    sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' |
    sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|(non-)?virtual thunk to|covariant return thunk to) //' |
    grep -v -E "^($classes)(::|\$)" |
    grep -v -x -E '_init|_fini|_edata|_end|__bss_start' || true)"
if [ -n "$unexpected" ]; then
    echo "$library exports symbols that belong to none of $classes:" >&2
    echo "$unexpected" >&2
    exit 1
fi
echo "$library exports only members of $classes"
