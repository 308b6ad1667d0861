#!/bin/sh
# A long fuzz run, natively under the sanitizers, of the two stream framings
# (the client's and the stand-in's) and of the stand-in's log reader, which
# a replay runs on a log a user hands in: each for SECONDS (default 3600).
# The suite runs each for a bounded number of inputs. New inputs are kept in
# the build folder; the committed seeds stay as they are.
#   scripts/fuzz.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-3600}
cmake --preset native >/dev/null
cmake --build --preset native --target framer_fuzz request_framer_fuzz recording_fuzz
fuzzers=out/build/native/tests/native
mkdir -p "$fuzzers/framer_corpus" "$fuzzers/request_framer_corpus" "$fuzzers/recording_corpus"
# Crashes and slow inputs are written beside the fuzzers, not here.
"$fuzzers/framer_fuzz" -max_total_time="$seconds" -max_len=12000 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$fuzzers/" "$fuzzers/framer_corpus" tests/native/framer_corpus
"$fuzzers/request_framer_fuzz" -max_total_time="$seconds" -max_len=12000 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$fuzzers/" "$fuzzers/request_framer_corpus"
# Longer inputs than the suite's: long lines and deep nesting.
"$fuzzers/recording_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 -malloc_limit_mb=64 \
    -print_final_stats=1 -artifact_prefix="$fuzzers/" "$fuzzers/recording_corpus" tests/native/recording_corpus
