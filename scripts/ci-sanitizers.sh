#!/usr/bin/env bash
# The sanitizer stages of CI, each in its own build folder under $QUILTOR_CI_DIR (default
# build-ci/):
#   asan    the engine test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   replay  every fuzz corpus file through its target, in the same sanitizer build
#   tsan    the desktop tests (view and build thread) and the renderer's threaded tests under
#           ThreadSanitizer
#   fuzz    the libFuzzer targets (clang, address,undefined): every corpus file within the
#           timeout, then each target fuzzed for $QUILTOR_FUZZ_SECONDS (default 120) seconds more
# Usage: scripts/ci-sanitizers.sh [asan|replay|tsan|fuzz|all]...
# QUILTOR_CI_JOBS limits the build and test jobs (default: every core).
# Stage functions run in a || list, where set -e does not apply: every step checks its status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ci=${QUILTOR_CI_DIR:-$root/build-ci}
jobs=${QUILTOR_CI_JOBS:-$(nproc)}
# Lean builds: optimised enough to run the suite quickly, still with line numbers in reports.
# The Python module is left out: an interpreter without the sanitizer runtime cannot load it, and
# the main suite tests it.
lean=(-G Ninja -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g" -DQUILTOR_BENCH=OFF
  -DQUILTOR_PYTHON=OFF)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

stage() { echo "== $* ($(date -u +%H:%M:%S))"; }

configure_asan() {
  cmake -S "$root" -B "$ci/asan" "${lean[@]}" -DQUILTOR_SANITIZE=address,undefined \
    -DQUILTOR_UI=OFF -DQUILTOR_FUZZ=ON >/dev/null
}

run_asan() {
  stage "engine tests under address,undefined"
  configure_asan || return 1
  cmake --build "$ci/asan" --parallel "$jobs" || return 1
  ctest --test-dir "$ci/asan" --output-on-failure --parallel "$jobs" -E '^replay_'
}

run_replay() {
  stage "fuzz corpus replay under address,undefined"
  configure_asan || return 1
  cmake --build "$ci/asan" --parallel "$jobs" --target fuzz || return 1
  local failed=0
  for corpus in "$root"/fuzz/corpus/*/; do
    local target
    target=$(basename "$corpus")
    echo "-- $target: $(find "$corpus" -type f | wc -l) files"
    "$ci/asan/fuzz/${target}_replay" "$corpus" 2>"$ci/asan/replay_$target.log" || {
      echo "replay of $target failed:"
      tail -n 60 "$ci/asan/replay_$target.log"
      failed=1
    }
  done
  return $failed
}

run_tsan() {
  stage "desktop tests under thread"
  cmake -S "$root" -B "$ci/tsan" "${lean[@]}" -DQUILTOR_SANITIZE=thread -DQUILTOR_UI=ON \
    >/dev/null || return 1
  # The desktop tests, and the engine tests of the renderer's own worker threads.
  local targets=()
  for src in "$root"/tests/ui/test_*.cpp "$root"/tests/test_*parallel*.cpp \
    "$root"/tests/test_*pool*.cpp; do
    [ -e "$src" ] && targets+=("$(basename "$src" .cpp)")
  done
  cmake --build "$ci/tsan" --parallel "$jobs" --target "${targets[@]}" || return 1
  # Qt and GLib are not built with ThreadSanitizer: their own code is ignored, ours is still
  # checked. Qt's own event dispatcher keeps GLib's main loop out of the way.
  export QT_NO_GLIB=1
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} suppressions=$root/tests/ui/tsan_qt.supp"
  local failed=0
  for name in "${targets[@]}"; do
    echo "-- $name"
    "$ci/tsan/tests/$name" >"$ci/tsan/$name.log" 2>&1 || {
      echo "$name failed under ThreadSanitizer:"
      tail -n 80 "$ci/tsan/$name.log"
      failed=1
    }
  done
  return $failed
}

# Largest input each target is given while fuzzing (fuzz/README.md).
fuzz_max_len() {
  case $1 in
    fuzz_read_tiles) echo 1048574 ;;
    fuzz_exact_analysis) echo 4096 ;;
    *) echo 8192 ;;
  esac
}

run_fuzz() {
  stage "fuzzing under address,undefined (clang)"
  "$root/scripts/deps.sh" --fuzz || return 1
  cmake -S "$root" -B "$ci/fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUILTOR_FUZZ=ON \
    -DQUILTOR_UI=OFF -DQUILTOR_BENCH=OFF -DQUILTOR_TESTS=OFF -DQUILTOR_PYTHON=OFF \
    -DQUILTOR_SANITIZE=address,undefined >/dev/null || return 1
  cmake --build "$ci/fuzz" --parallel "$jobs" --target fuzz || return 1
  local seconds=${QUILTOR_FUZZ_SECONDS:-120}
  # libFuzzer exits non-zero on a crash, a leak, a sanitizer report, or an input over the
  # timeout or the memory limit, and keeps that input beside the log.
  local options=(-timeout=10 -rss_limit_mb=2048 -seed=1 -print_final_stats=1)
  local failed=0
  for corpus in "$root"/fuzz/corpus/*/; do
    local target binary log work start replayed ok=1
    target=$(basename "$corpus")
    binary="$ci/fuzz/fuzz/$target"
    log="$ci/fuzz/$target.log"
    rm -f "$ci/fuzz/$target"-{crash,timeout,oom,leak,slow-unit}-*
    echo "-- $target: the corpus"
    start=$(date +%s)
    "$binary" "${options[@]}" -runs=0 -artifact_prefix="$ci/fuzz/$target-" "$corpus" \
      >"$log" 2>&1 || ok=0
    if [ $ok -eq 1 ]; then
      replayed=$(($(date +%s) - start))
      echo "-- $target: ${seconds} s of fuzzing after ${replayed} s of corpus"
      # New corpus entries go to a folder of their own, never into the repository. The total
      # time counts from the start, which runs the corpus again.
      work=$(mktemp -d) || return 1
      "$binary" "${options[@]}" -max_len="$(fuzz_max_len "$target")" \
        -max_total_time=$((seconds + replayed)) -artifact_prefix="$ci/fuzz/$target-" \
        "$work" "$corpus" >>"$log" 2>&1 || ok=0
      rm -rf "$work"
    fi
    if [ $ok -eq 0 ]; then
      echo "fuzzing $target failed:"
      tail -n 60 "$log"
      failed=1
    fi
  done
  return $failed
}

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(all)
[ "${stages[0]}" = all ] && stages=(asan replay tsan fuzz)
"$root/scripts/deps.sh"
status=0
for s in "${stages[@]}"; do
  case $s in
    asan) run_asan || status=1 ;;
    replay) run_replay || status=1 ;;
    tsan) run_tsan || status=1 ;;
    fuzz) run_fuzz || status=1 ;;
    *) echo "unknown stage: $s" >&2; exit 2 ;;
  esac
done
exit $status
