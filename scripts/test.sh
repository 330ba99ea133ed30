#!/usr/bin/env bash
# Runs every test: sets the machine up and builds (scripts/setup.sh), then the native
# tests (CTest + GoogleTest) and the Python tests (pytest). Fails when either fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export PELLAR_WERROR=${PELLAR_WERROR:-ON}

have_ccache() { command -v ccache >/dev/null 2>&1; }

# The Spark tests run a local Spark on the machine's Java.
if [[ -z ${JAVA_HOME:-} ]] && command -v java >/dev/null 2>&1; then
  java_bin=$(readlink -f "$(command -v java)")
  export JAVA_HOME=${java_bin%/bin/java}
fi

scripts/check_includes.sh || { echo "test: a pure C++ file includes Python"; exit 1; }

started=$(date +%s)
have_ccache && ccache -M 5G >/dev/null && ccache -z >/dev/null
scripts/setup.sh || { echo "test: set-up or build failed"; exit 1; }
echo "test: set-up and build took $(($(date +%s) - started)) s"
if have_ccache; then ccache -s | grep -E -i "hits|misses|cache size" || true; fi

# The slowest translation units of the last build.
if [[ -f build/release/.ninja_log ]]; then
  echo "test: slowest translation units (ms):"
  awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { print $2 - $1 "\t" $4 }' build/release/.ninja_log |
    sort -rn | head -10
fi

ctest --test-dir build/release --output-on-failure -j "$(nproc)"
native_status=$?

stderr_log=$(mktemp)
.venv/bin/python -m pytest -q "$@" 2> >(tee "$stderr_log" >&2)
python_status=$?
if grep -q "nanobind: leaked" "$stderr_log"; then
  echo "test: nanobind reported leaked objects"
  python_status=1
fi
rm -f "$stderr_log"

echo "test: native tests exit $native_status, Python tests exit $python_status"
[[ $native_status -eq 0 && $python_status -eq 0 ]]
