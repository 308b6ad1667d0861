#!/bin/sh
# A long fuzz run of the two stream framings, the client's and the
# stand-in's, natively under the sanitizers: each for SECONDS (default 3600).
# The suite runs each for a minute. New inputs are kept in the build folder;
# the committed seeds stay as they are.
#   scripts/fuzz.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-3600}
cmake --preset native >/dev/null
cmake --build --preset native --target framer_fuzz request_framer_fuzz
fuzzers=out/build/native/tests/native
mkdir -p "$fuzzers/framer_corpus" "$fuzzers/request_framer_corpus"
# Crashes and slow inputs are written beside the fuzzers, not here.
"$fuzzers/framer_fuzz" -max_total_time="$seconds" -max_len=12000 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$fuzzers/" "$fuzzers/framer_corpus" tests/native/framer_corpus
"$fuzzers/request_framer_fuzz" -max_total_time="$seconds" -max_len=12000 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$fuzzers/" "$fuzzers/request_framer_corpus"
