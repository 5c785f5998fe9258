#!/bin/sh
# Builds the project reader fuzz target with clang's libFuzzer in a build
# tree of its own and runs it for a bounded time. Exit 77 (skipped) when
# clang or its fuzzer runtime is missing.
# usage: run_fuzz.sh SOURCE_DIR WORK_DIR SECONDS SEED_WRITER
# The mutation seed is fixed (KOVRA_FUZZ_SEED, default 1) so that a CI run can
# be repeated; set another to explore further.
set -u
src=$1
work=$2
seconds=$3
seeder=$4
cxx=$(command -v clang++ || command -v clang++-14) || { echo "clang++ not found: fuzzing skipped"; exit 77; }
cc=$(command -v clang || command -v clang-14) || { echo "clang not found: fuzzing skipped"; exit 77; }
mkdir -p "$work/corpus"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' > "$work/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer "$work/probe.cpp" -o "$work/probe" 2>/dev/null; then
    echo "clang's libFuzzer runtime is not installed: fuzzing skipped"; exit 77
fi
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr,function -fno-sanitize-recover=all"
if [ ! -f "$work/build/build.ninja" ]; then
    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DKOVRA_BUILD_BENCH=OFF -DKOVRA_PROJECT_FUZZ=ON >"$work/configure.log" 2>&1 ||
        { tail -n 30 "$work/configure.log"; rm -f "$work/build/build.ninja"; exit 1; }
fi
if ! cmake --build "$work/build" --target project_reader_fuzz -j "${KOVRA_JOBS:-3}" >"$work/build.log" 2>&1; then
    grep -E "error" "$work/build.log" | head -20; tail -n 20 "$work/build.log"; exit 1
fi
# The seeder and the reader make their autosave folders in a home of their own.
rm -rf "$work/home" && mkdir -p "$work/home" || exit 1
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache"
QT_QPA_PLATFORM=offscreen "$seeder" --seeds "$work/corpus" || { echo "writing the seed projects failed"; exit 1; }
cd "$work" || exit 1
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen exec ./build/bin/project_reader_fuzz \
    -seed="${KOVRA_FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 corpus
