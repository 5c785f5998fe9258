#!/bin/sh
# Builds the OSC parser fuzz target with clang's libFuzzer and runs it for a
# bounded time. Exit 77 (skipped) when clang or its fuzzer runtime is missing.
# usage: run_fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -u
src=$1
work=$2
seconds=$3
cxx=$(command -v clang++ || command -v clang++-14) || { echo "clang++ not found: fuzzing skipped"; exit 77; }
mkdir -p "$work/corpus"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' > "$work/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer "$work/probe.cpp" -o "$work/probe" 2>/dev/null; then
    echo "clang's libFuzzer runtime is not installed: fuzzing skipped"; exit 77
fi
qt_cflags=$(pkg-config --cflags Qt5Core) || exit 1
qt_libs=$(pkg-config --libs Qt5Core) || exit 1
# shellcheck disable=SC2086
"$cxx" -std=c++17 -g -O1 -fPIC -fno-sanitize-recover=all -fsanitize=fuzzer,address,undefined \
    -I"$src/src" $qt_cflags \
    "$src/src/control/osc/oscpacket.cpp" "$src/src/control/osc/oscparser.cpp" \
    "$src/tests/control/fuzz/osc_parser_fuzz.cpp" $qt_libs -o "$work/osc_parser_fuzz" || exit 1

# Seeds: a message of every input tag, a nested bundle, an empty bundle.
printf '/a/b\000\000\000\000,ifsbhdTF\000\000\000\000\000\000\001\077\200\000\000hi\000\000\000\000\000\002xy\000\000\000\000\000\000\000\000\000\003\100\000\000\000\000\000\000\000' > "$work/corpus/seed1"
printf '#bundle\000\000\000\000\000\000\000\000\001\000\000\000\034#bundle\000\000\000\000\000\000\000\000\001\000\000\000\010/x\000\000,\000\000\000' > "$work/corpus/seed2"
printf '#bundle\000\000\000\000\000\000\000\000\001\000\000\000\000' > "$work/corpus/seed3"
cd "$work" || exit 1
exec ./osc_parser_fuzz -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
    -dict="$src/tests/control/fuzz/osc.dict" -print_final_stats=1 corpus
