#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (fuzz/) with clang, the library instrumented for coverage and
# everything built with AddressSanitizer (leak checking included) and UndefinedBehaviorSanitizer,
# replays every regression input, and then fuzzes the decoder for two minutes from the corpus
# and those inputs with a fixed seed, then lumadump's listing, JSON, check and re-encoding, the
# text decoder, the ASN.1 module reader, the schema reader and --reencode --der for 45 seconds
# each (3/8 of the given time). A crash, a leak, a timeout,
# running out of memory or a failed property fails the run; the input that caused it is left in build-fuzz/fuzz-run/artifacts/
# (add it to fuzz/regressions/ once the fault is fixed).
# Usage: .ci/fuzz.sh [seconds]   (default 120)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-120}"
"$root/scripts/install-deps.sh" cmake ninja-build clang libclang-rt-14-dev \
    qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev dumpasn1 nlohmann-json3-dev

build="$root/build-fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# Debug keeps the library's assertions on; -O1 keeps the fuzzer fast enough.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DLUMARIN_BUILD_FUZZERS=ON -DLUMARIN_BUILD_EDITOR=OFF -DLUMARIN_BUILD_BENCHMARKS=OFF \
    -DLUMARIN_INSTALL=OFF -DBUILD_TESTING=OFF
cmake --build "$build" --target fuzz_decoder fuzz_lumadump fuzz_textdecoder fuzz_schema \
    fuzz_schemareader fuzz_schemader --parallel

work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/.ci/lsan.supp:print_suppressions=0"
fuzzer="$build/fuzz/fuzz_decoder"
limits=(-rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=30)

echo "Replaying fuzz/regressions/"
"$fuzzer" "${limits[@]}" "$root"/fuzz/regressions/*.ber
"$build/fuzz/fuzz_lumadump" "${limits[@]}" "$root"/fuzz/regressions/lumadump/*.ber
"$build/fuzz/fuzz_schemareader" "${limits[@]}" "$root"/fuzz/regressions/schemareader/*.ber

echo "Fuzzing for $seconds seconds"
# New inputs go to the first folder, in the build tree; the others are only read.
"$fuzzer" "${limits[@]}" -seed=1 -max_total_time="$seconds" -max_len=4096 \
    -dict="$root/fuzz/ber.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/corpus" "$root/fuzz/regressions" "$root/tests/data/corpus/files"

short=$(( (seconds * 3 + 7) / 8 ))

echo "Fuzzing lumadump for $short seconds"
mkdir -p "$work/lumadump-corpus"
"$build/fuzz/fuzz_lumadump" "${limits[@]}" -seed=1 -max_total_time="$short" -max_len=4096 \
    -dict="$root/fuzz/ber.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/lumadump-corpus" "$root/fuzz/regressions" "$root/tests/data/corpus/files"

# Seeds for the text decoder: a few corpus files as PEM (with text around the block), bare
# Base64 and hexadecimal (with colons and CRLF), generated here rather than kept in the tree.
text="$work/text-seeds"
mkdir -p "$work/text-corpus" "$text"
for f in ca-ISRG_Root_X1.der cv-x509-v1_cert.der fs-ber_test.der cv-x509-ocsp-req-ext-nonce.der; do
    src="$root/tests/data/corpus/files/$f"
    [ -f "$src" ] || continue
    { echo "Certificate:"; echo "-----BEGIN CERTIFICATE-----"; base64 -w 64 "$src"
      echo "-----END CERTIFICATE-----"; } >"$text/$f.pem"
    # The first octets only: head reads the file, so no pipe is cut short under pipefail.
    head -c 1100 "$src" | base64 -w 76 >"$text/$f.b64"
    head -c 640 "$src" | od -An -v -tx1 | sed 's/$/\r/' >"$text/$f.hex"
    head -c 320 "$src" | od -An -v -tx1 | tr ' ' ':' >"$text/$f.colons.hex"
done
echo "Fuzzing the text decoder for $short seconds"
"$build/fuzz/fuzz_textdecoder" "${limits[@]}" -seed=1 -max_total_time="$short" -max_len=4096 \
    -dict="$root/fuzz/text.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/text-corpus" "$text" "$root/tests/data/corpus/files"

# Seeds for the module reader: the modules lumadump ships.
echo "Fuzzing the module reader for $short seconds"
mkdir -p "$work/schema-corpus"
"$build/fuzz/fuzz_schema" "${limits[@]}" -seed=1 -max_total_time="$short" -max_len=8192 \
    -dict="$root/fuzz/asn1.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/schema-corpus" "$root/lumadump/modules"

# Seeds for the schema reader: its regression inputs and the corpus files (their first octet
# picks the type).
echo "Fuzzing the schema reader for $short seconds"
mkdir -p "$work/schemareader-corpus"
"$build/fuzz/fuzz_schemareader" "${limits[@]}" -seed=1 -max_total_time="$short" -max_len=4096 \
    -dict="$root/fuzz/ber.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/schemareader-corpus" "$root/fuzz/regressions/schemareader" "$root/tests/data/corpus/files"

# Seeds for --reencode --der: the corpus files too.
echo "Fuzzing lumadump --reencode --der for $short seconds"
mkdir -p "$work/schemader-corpus"
"$build/fuzz/fuzz_schemader" "${limits[@]}" -seed=1 -max_total_time="$short" -max_len=4096 \
    -dict="$root/fuzz/ber.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/schemader-corpus" "$root/tests/data/corpus/files"
