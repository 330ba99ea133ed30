#!/usr/bin/env bash
# Fails when a pure C++ file (under cpp/, outside a `py/` folder and outside cpp/bindings)
# includes nanobind, <Python.h> or a header of a `py/` folder, which would bring Python in
# through the back door. Prints each offending line.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

offending=$(find cpp -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' -o -name '*.cc' \) \
  -not -path '*/py/*' -not -path 'cpp/bindings/*' -print0 |
  xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?(nanobind/|Python\.h|py/)' || true)
if [[ -n $offending ]]; then
  echo "check_includes: pure C++ files must not include nanobind, Python.h or a py/ header:"
  echo "$offending"
  exit 1
fi

# Modules are reached through the import cache (common/py/import_cache), never imported
# directly, so that hot paths do not go through the import machinery on every call.
direct=$(grep -rnE 'nb::module_::import_\(' cpp --include='*.cpp' --include='*.hpp' |
  grep -v '^cpp/common/py/import_cache\.cpp:' || true)
if [[ -n $direct ]]; then
  echo "check_includes: import modules through common/py/import_cache (cached_module or import_module):"
  echo "$direct"
  exit 1
fi
