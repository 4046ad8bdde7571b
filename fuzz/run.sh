#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), fuzzes each for a bounded time starting from
# the seeds in fuzz/corpus and the kept findings in fuzz/regressions, then
# replays the seeds and the kept findings once more. Exits non-zero on any
# finding; a new finding is left in build-fuzz/findings/<target>/.
#
#   bash fuzz/run.sh                 # 60 s per target
#   FUZZ_SECONDS=600 bash fuzz/run.sh
#   FUZZ_BUILD=build-mine bash fuzz/run.sh
#   FUZZ_WERROR=ON bash fuzz/run.sh   # warnings stop the build (as in CI)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")  # absolute: the targets change folder while they run
seconds=${FUZZ_SECONDS:-60}
targets=(reader config run amplify lyp plot)

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/setup.sh installs it)"; exit 1; }
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 &&
   ! [ -e /usr/lib/x86_64-linux-gnu/libclang_rt.fuzzer-x86_64.a ]; then
  echo "fuzz: the libFuzzer runtime is missing (package libclang-rt-dev)"; exit 1
fi

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON -DQM_TESTS=OFF \
  -DQM_WERROR="${FUZZ_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allow_user_segv_handler=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The amplifiers' inputs may take their drawings' whole budgets of work, which
# the sanitizers slow down several times.
declare -A timeout=([amplify]=60)
declare -A maxlen=([reader]=32768 [config]=8192 [run]=16384 [amplify]=16384 [lyp]=16384 [plot]=8192)

# One target's fuzzing; its report is printed when it ends.
fuzz_one() {
  local t=$1 work="$build/corpus/$1" found="$build/findings/$1" dict=()
  mkdir -p "$work" "$found"
  case $t in
    config) dict=(-dict="$root/fuzz/config.dict") ;;
    lyp) dict=(-dict="$root/fuzz/lyp.dict") ;;
    plot) dict=(-dict="$root/fuzz/plot.dict") ;;
    *) dict=(-dict="$root/fuzz/gds.dict") ;;
  esac
  local seeds=("$root/fuzz/corpus/$t")
  [ -n "$(ls -A "$root/fuzz/regressions/$t" 2>/dev/null)" ] && seeds+=("$root/fuzz/regressions/$t")
  if ! "$build/fuzz/fuzz_$t" "$work" "${seeds[@]}" "${dict[@]}" \
      -max_total_time="$seconds" -timeout="${timeout[$t]:-10}" -rss_limit_mb=2048 -max_len="${maxlen[$t]}" \
      -artifact_prefix="$found/" -print_final_stats=1 2>"$build/fuzz_$t.log"; then
    echo "== fuzz_$t: ${seconds}s: FINDING (see $found/ and $build/fuzz_$t.log)"
    tail -n 60 "$build/fuzz_$t.log"
    return 1
  fi
  # The closing figures: executions, coverage, corpus, memory.
  echo "== fuzz_$t: ${seconds}s"
  grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz_$t.log" | tail -n 1
}

# As many targets at a time as there are processors.
status=0
jobs=$(nproc)
running=()
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  running+=($!)
  if [ "${#running[@]}" -ge "$jobs" ]; then
    wait "${running[0]}" || status=1
    running=("${running[@]:1}")
  fi
done
for p in "${running[@]}"; do wait "$p" || status=1; done

# The kept inputs once more, without mutation.
for t in "${targets[@]}"; do
  inputs=("$root/fuzz/corpus/$t"/*)
  [ -n "$(ls -A "$root/fuzz/regressions/$t" 2>/dev/null)" ] && inputs+=("$root/fuzz/regressions/$t"/*)
  echo "== replay fuzz_$t: ${#inputs[@]} inputs"
  if ! "$build/fuzz/fuzz_$t" -timeout="${timeout[$t]:-10}" -rss_limit_mb=2048 -runs=1 "${inputs[@]}" >"$build/replay_$t.log" 2>&1; then
    echo "replay fuzz_$t: FAILED"
    tail -n 60 "$build/replay_$t.log"
    status=1
  fi
done
exit $status
