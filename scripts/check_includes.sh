#!/usr/bin/env bash
# Fails when an include crosses a layer, printing each offending line:
# - a pure C++ file (under cpp/, outside a `py/` folder and outside cpp/bindings) includes
#   nanobind, <Python.h> or a header of a `py/` folder, which would bring Python in through
#   the back door;
# - the agent layer, which sits between the engine's entities and the daemon, includes any
#   part of the engine but its entities, or a part of the code base other than the daemon
#   (cpp/engine/daemons) and the binders includes the agent layer;
# - a room of core includes a room above it (see core_rooms below);
# - a module is imported other than through common/py/import_cache;
# - native code looks a module of this package up at run time outside the allow-list below.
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

# Inside core, a room includes only rooms below it: the datasets sit below the algorithms,
# the databases and the calculation handlers, and the snapshots below the pipelines. Each
# entry is a room and the rooms it must not include.
core_rooms=(
  "datasets algorithms db calculation_handlers pipelines snapshots"
  "snapshots pipelines"
)
for entry in "${core_rooms[@]}"; do
  read -r room above <<<"$entry"
  pattern=$(for other in $above; do printf '%s|' "$other"; done)
  upward=$(grep -rnE "$(include_of "core/(${pattern%|})/")" "cpp/core/$room" \
    --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.cc' || true)
  if [[ -n $upward ]]; then
    echo "check_includes: core/$room sits below core/{${above// /,}} and must not include them:"
    echo "$upward"
    exit 1
  fi
done

# Modules are reached through the import cache (common/py/import_cache), never imported
# directly, so that hot paths do not go through the import machinery on every call.
direct=$(grep -rnE 'nb::module_::import_\(' cpp --include='*.cpp' --include='*.hpp' |
  grep -v '^cpp/common/py/import_cache\.cpp:' || true)
if [[ -n $direct ]]; then
  echo "check_includes: import modules through common/py/import_cache (cached_module or import_module):"
  echo "$direct"
  exit 1
fi

# A Python str becomes a std::string or a std::string_view, a sequence a std::vector, a value or
# None a std::optional and a path a std::filesystem::path through the project's own casters
# (common/py/string_caster.hpp, container_casters.hpp, path_caster.hpp), whose failed copy
# raises MemoryError; nanobind's own copy inside a `noexcept` conversion and end the process.
nanobind_casters=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]nanobind/stl/(string|string_view|vector|optional|filesystem)\.h[">]' cpp tests/cpp \
  --include='*.cpp' --include='*.hpp' --include='*.h' || true)
if [[ -n $nanobind_casters ]]; then
  echo "check_includes: include common/py/nb.hpp (std::string, std::string_view), common/py/container_casters.hpp (std::vector,"
  echo "std::optional) or common/py/path_caster.hpp (std::filesystem::path), not nanobind's casters of them:"
  echo "$nanobind_casters"
  exit 1
fi

# Native code reaches the package's own objects directly: it calls the C++ function, or an
# object the binder made and held (common/py/held_objects). A module of this package is
# looked up at run time only where a user or a test may replace what is found there; each
# such file is listed with how many look-ups it makes, each look-up commented with what may
# be replaced. A look-up is a call of import_module, cached_module or import_ whose name is a
# "pellar_navlet." text or a constant holding one. Files under "still to convert" are look-ups
# that predate this rule; the list only shrinks.
lookups_allowed=(
  # kept: a user or test may replace what is found
  "cpp/authenticate/py/auth_data.cpp 1"
  "cpp/common/py/public_parts.cpp 1"
  "cpp/core/expectations/py/expectations_bridge.cpp 1"
  "cpp/core/snapshots/py/drift_columns_py.cpp 2"
  "cpp/core/snapshots/py/drift_measure_loops.cpp 1"
  "cpp/core/snapshots/py/scan_frame.cpp 1"
  "cpp/engine/daemons/request_handlers/py/chat_handler.cpp 1"
  "cpp/engine/daemons/request_handlers/py/scan_handlers.cpp 1"
  "cpp/engine/entities/results/py/rca_results.cpp 1"
  "cpp/engine/entities/test_config/py/entity_test.cpp 1"
  "cpp/engine/implementations/rca/py/pellar_rca_runner.cpp 1"
  "cpp/engine/test_pool/py/config_test_pool.cpp 1"
  "cpp/engine/utils/py/dot_to_json.cpp 1"
)
# Constants and fields (k..., g_..., ...module) given a "pellar_navlet." text, also across a line break.
module_constants=$(find cpp -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
  xargs -0 perl -0777 -ne 'while (/\b(k[A-Z]\w*|g_\w+|\w*module)\s*=\s*"pellar_navlet\./g) { print "$1\n" }' |
  sort -u | paste -sd'|')
# A parameter named `module` carries a module name a caller chose (the package's own, as a rule).
module_constants="${module_constants:+${module_constants}|}module"
lookup_pattern="(import_module|cached_module|import_)\\([[:space:]]*(std::string\\()?(\"pellar_navlet\\.|([A-Za-z_]+::)*(${module_constants})\\b)"
lookup_counts=$(grep -rcE "$lookup_pattern" cpp --include='*.cpp' --include='*.hpp' | grep -v ':0$' | sed 's/:/ /' | sort)
allowed_counts=$(printf '%s\n' "${lookups_allowed[@]}" | grep -v '^$' | sort)
if [[ $lookup_counts != "$allowed_counts" ]]; then
  echo "check_includes: native code reaches the package's own objects directly, not through a run-time look-up"
  echo "of a \"pellar_navlet.\" module (see the allow-list in this script); files whose look-ups differ from it:"
  differing=$(diff <(echo "$allowed_counts") <(echo "$lookup_counts") | grep '^[<>]')
  echo "$differing" | sed 's/^</  listed:/; s/^>/  found: /'
  for file in $(echo "$differing" | grep '^>' | awk '{print $2}' | sort -u); do
    grep -nE "$lookup_pattern" "$file" | sed "s|^|$file:|"
  done
  exit 1
fi
