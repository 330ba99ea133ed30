#!/usr/bin/env bash
# Fails when an include crosses a layer, printing each offending line:
# - a pure C++ file (under cpp/, outside a `py/` folder and outside cpp/bindings) includes
#   nanobind, <Python.h> or a header of a `py/` folder, which would bring Python in through
#   the back door;
# - the agent layer, which sits between the engine's entities and the daemon, includes any
#   part of the engine but its entities, or a part of the code base other than the daemon
#   (cpp/engine/daemons) and the binders includes the agent layer.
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

include_of() { echo "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$1"; }

# grep -rn prefixes each line with its file and line number, so the allowed form is matched
# after that prefix.
upward=$(grep -rnE "$(include_of 'engine/')" cpp/agent --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.cc' |
  grep -vE ":[0-9]+:$(include_of 'engine/entities/' | cut -c2-)" || true)
if [[ -n $upward ]]; then
  echo "check_includes: the agent layer may include only the engine's entities of the engine:"
  echo "$upward"
  exit 1
fi

into_agents=$(grep -rnE "$(include_of 'agent/')" cpp --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.cc' |
  grep -vE '^cpp/(agent|bindings|engine/daemons)/' || true)
if [[ -n $into_agents ]]; then
  echo "check_includes: only the daemon (cpp/engine/daemons) and the binders include the agent layer:"
  echo "$into_agents"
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
