#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, side by side (as many at
# once as there are cores), each on a copy of its seed corpus (fuzz/corpus/<name>/ for
# fuzz/fuzz_<name>.cpp). Fails when a target finds a crash, a sanitizer report or a leak, or when
# the build fails.
#
#   tools/run-fuzz.sh [seconds-per-target]     (default 60; also FUZZ_SECONDS)
#   FUZZ_BUILD_DIR=build/ci-fuzz tools/run-fuzz.sh 30
#   FUZZ_TARGETS="fuzz_xml" tools/run-fuzz.sh
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-$here/build/fuzz-run}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

case $seconds in
  ''|*[!0-9]*) echo "run-fuzz: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

cmake --preset fuzz -B "$build" >/dev/null
targets=${FUZZ_TARGETS:-$(cd "$here/fuzz" && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//')}
if [ -z "$targets" ]; then
  echo "run-fuzz: no fuzz targets" >&2
  exit 1
fi
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# One target's run; its result is left in $work/<name>.status.
run_one() {
  target=$1
  name=${target#fuzz_}
  corpus="$work/$name"
  mkdir -p "$corpus"
  if [ -d "$here/fuzz/corpus/$name" ]; then
    cp -R "$here/fuzz/corpus/$name/." "$corpus/"
  fi
  if ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
     UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
     "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$name-" -print_final_stats=1 "$corpus" > "$work/$name.log" 2>&1; then
    echo 0 > "$work/$name.status"
  else
    echo 1 > "$work/$name.status"
  fi
}

# The targets run side by side, at most $jobs at a time (each fuzzer uses one core).
running=0
for target in $targets; do
  echo "run-fuzz: $target for ${seconds}s"
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n 2>/dev/null || wait
    running=$((running - 1))
  fi
done
wait

status=0
for target in $targets; do
  name=${target#fuzz_}
  if [ "$(cat "$work/$name.status" 2>/dev/null || echo 1)" != 0 ]; then
    status=1
    echo "run-fuzz: $target FAILED; last lines of its log:" >&2
    tail -n 60 "$work/$name.log" >&2
    for artifact in "$work/$name-"*; do
      [ -e "$artifact" ] || continue
      mkdir -p "$build/fuzz-artifacts"
      cp "$artifact" "$build/fuzz-artifacts/"
      echo "run-fuzz: input kept at $build/fuzz-artifacts/$(basename "$artifact")" >&2
    done
  else
    echo "run-fuzz: $target: $(grep -E '^stat::number_of_executed_units' "$work/$name.log" | tail -n 1)"
  fi
done
exit $status
