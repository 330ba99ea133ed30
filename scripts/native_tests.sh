#!/usr/bin/env bash
# Runs the native tests that CTest knows (usage: scripts/native_tests.sh [build folder]) as a
# few processes per GoogleTest executable rather than one process per test: each executable that
# CTest lists is split into as many shards as there are cores (GoogleTest's own sharding), and
# the shards run side by side in the executable's working folder. Each of CTest's 1,400 entries
# would start the executable again and run its static set-up for one test, which costs more
# processor time than the tests themselves. A shard's output is shown when it fails, and any
# failure fails the run; a shard that still runs after 30 minutes (a test that hangs) is
# stopped and fails. `ctest --test-dir build/release` runs the same tests one by one.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
shards=${PELLAR_NATIVE_SHARDS:-$(nproc)}

# "executable<TAB>working folder", once per executable, from CTest's own list.
mapfile -t executables < <(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys

seen = {}
for test in json.load(sys.stdin)["tests"]:
    folder = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), ".")
    seen.setdefault(test["command"][0], folder)
for executable, folder in seen.items():
    print(f"{executable}\t{folder}")
')
if ((${#executables[@]} == 0)); then
  echo "native tests: CTest lists no test in $build"
  exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One line a shard: index, executable, working folder.
for line in "${executables[@]}"; do
  for ((index = 0; index < shards; index++)); do
    printf '%s\t%s\n' "$index" "$line"
  done
done | xargs -d '\n' -P "$shards" -I{} bash -c '
  IFS=$'"'"'\t'"'"' read -r index executable folder <<<"$1"
  log="$2/$(basename "$executable").$index"
  { cd "$folder" &&
    GTEST_TOTAL_SHARDS=$3 GTEST_SHARD_INDEX=$index timeout --kill-after=10 1800 "$executable" \
      --gtest_also_run_disabled_tests; } >"$log" 2>&1 || mv "$log" "$log.failed"
' shard {} "$logs" "$shards"

status=0
for failed in "$logs"/*.failed; do
  [[ -e $failed ]] || continue
  status=1
  name=${failed##*/}
  echo "native tests: ${name%.failed} (executable.shard) failed:"
  cat "$failed"
done
passed=$(cat "$logs"/* 2>/dev/null | awk '/^\[  PASSED  \]/ { n += $4 } END { print n + 0 }')
skipped=$(cat "$logs"/* 2>/dev/null | awk '/^\[  SKIPPED \] [0-9]+ test/ { n += $4 } END { print n + 0 }')
echo "native tests: ${#executables[@]} executables in $shards shards each, $passed passed, $skipped skipped"
exit "$status"
