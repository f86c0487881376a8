#!/usr/bin/env bash
# Runs the tests that race when the machine is busy with the whole plain suite running beside
# them, each three times over: the stress tests in the ThreadSanitizer build, then the scanner and
# check-reader programs of the plain build. Any failure, in front or beside, fails the run.
#   tools/load-check.sh      (after tools/test.sh has built the debug and tsan presets)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${CTEST_PARALLEL_LEVEL:-8}
logs=build/load-check
rm -rf "$logs" && mkdir -p "$logs"

# The plain suite over and over until the tests in front have ended; each round keeps its log.
touch "$logs/running"
(
  round=0
  while [ -e "$logs/running" ]; do
    round=$((round + 1))
    if ! ctest --preset debug -j"$jobs" >"$logs/beside-$round.log" 2>&1; then
      echo "$round" >>"$logs/failed-rounds"
    fi
  done
) &
beside=$!

status=0
ctest --preset tsan -R "Stress\." -j3 --repeat until-fail:3 --no-tests=error --output-on-failure || status=1
ctest --preset debug -L '^(scanner|micr)$' -j"$jobs" --repeat until-fail:3 --no-tests=error --output-on-failure || status=1

rm -f "$logs/running"
wait "$beside"
if [ -s "$logs/failed-rounds" ]; then
  for round in $(cat "$logs/failed-rounds"); do
    echo "---- the plain suite beside them failed in round $round:"
    grep -E 'Failed|Timeout|Exception|tests passed' "$logs/beside-$round.log" || true
  done
  status=1
fi
echo "load check: $(ls "$logs"/beside-*.log | wc -l) rounds of the plain suite ran beside the tests in front"
exit "$status"
