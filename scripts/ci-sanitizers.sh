#!/usr/bin/env bash
# The sanitizer stages of CI, each in its own build folder under $QUILTOR_CI_DIR (default
# build-ci/):
#   asan    the engine test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   replay  every fuzz corpus file through its target, in the same sanitizer build
#   tsan    the desktop tests (view and build thread) and the renderer's threaded tests under
#           ThreadSanitizer
# Usage: scripts/ci-sanitizers.sh [asan|replay|tsan|all]...
# Stage functions run in a || list, where set -e does not apply: every step checks its status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ci=${QUILTOR_CI_DIR:-$root/build-ci}
jobs=$(nproc)
# Lean builds: optimised enough to run the suite quickly, still with line numbers in reports.
lean=(-G Ninja -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g" -DQUILTOR_BENCH=OFF)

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

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(all)
[ "${stages[0]}" = all ] && stages=(asan replay tsan)
"$root/scripts/deps.sh"
status=0
for s in "${stages[@]}"; do
  case $s in
    asan) run_asan || status=1 ;;
    replay) run_replay || status=1 ;;
    tsan) run_tsan || status=1 ;;
    *) echo "unknown stage: $s" >&2; exit 2 ;;
  esac
done
exit $status
