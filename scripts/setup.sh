#!/usr/bin/env bash
# Prepares a machine to build, run and test pellar_navlet: the system packages, the
# virtual environment .venv with pinned tools, and the package itself (built by CMake
# through scikit-build-core into build/release). Safe and quick to run again.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

system_packages=(
  build-essential pkg-config ccache
  libzmq3-dev cppzmq-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev libxxhash-dev
  libgtest-dev libyaml-cpp-dev libboost-dev libeigen3-dev
  openjdk-17-jre-headless
)

missing=()
for package in "${system_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

python=${PYTHON:-python3}
if [[ ! -x .venv/bin/python ]]; then
  "$python" -m venv .venv
fi

# Pinned tools and test libraries, reinstalled only when the pins change. pip does not compile
# their modules to bytecode (in one process, a third of the install's time); once the install
# is done, all the processors compile them together (compile_installed) while the native code
# still compiles, so that the test processes, which start together after the build, do not
# each compile pandas, SciPy, scikit-learn and PySpark again at their first import. The build
# tools go first, since the build needs them; the rest (the run-time dependencies, the test
# libraries, the optional extras) install while the native code compiles, which needs none of
# them. Until that install ends it holds the lock PELLAR_INSTALL_LOCK names, and the build's
# one step that imports Python packages (the type stubs, cmake/generate_stubs.py) waits for
# it. Its output is kept in .venv/.pellar-install.log and shown when it fails, and its failure
# fails the set-up.
stamp=.venv/.pellar-requirements
wanted=$(cat requirements/build.txt requirements/test.txt | sha256sum | cut -d' ' -f1)
pip_install=(.venv/bin/python -m pip install -q --disable-pip-version-check --no-compile)
install_pid=
install_log=.venv/.pellar-install.log
# Writes the bytecode of the installed packages where their first import would (beside them, or
# under PYTHONPYCACHEPREFIX), unless the environment forbids writing it. A file that does not
# compile is left to its import, as without this step. The packages' own test suites (their
# `tests` folders: a quarter of the files, a third of the compiler's time) are left out: nothing
# here imports them, and one that did would compile its file at the import.
compile_installed() {
  [[ -z ${PYTHONDONTWRITEBYTECODE:-} ]] || return 0
  .venv/bin/python - "$(nproc)" <<'PY' || true
import compileall, re, sys, sysconfig

packages = sysconfig.get_paths()["purelib"]
own_tests = re.compile(re.escape(packages) + r"/(.+/)?tests/")
compileall.compile_dir(packages, quiet=2, workers=int(sys.argv[1]), rx=own_tests)
PY
}
if [[ ! -f $stamp || $(cat "$stamp") != "$wanted" ]]; then
  rm -f "$stamp"
  "${pip_install[@]}" -r requirements/build.txt
  if command -v flock >/dev/null 2>&1; then
    export PELLAR_INSTALL_LOCK=$root/.venv/.pellar-installing
    exec 9>"$PELLAR_INSTALL_LOCK"
    flock -x 9
    # The background install holds the lock through its copy of the descriptor, and lets it go
    # before the bytecode is compiled: the stubs need the packages, not their bytecode.
    { "${pip_install[@]}" -r requirements/build.txt -r requirements/test.txt && { exec 9>&- && compile_installed; }; } \
      >"$install_log" 2>&1 &
    install_pid=$!
    exec 9>&-
  else
    "${pip_install[@]}" -r requirements/build.txt -r requirements/test.txt
    compile_installed
    echo "$wanted" >"$stamp"
  fi
fi

# Waits for the background install: fails, with its output, when it failed.
finish_install() {
  [[ -n $install_pid ]] || return 0
  local status=0
  wait "$install_pid" || status=$?
  install_pid=
  cat "$install_log" >&2
  if ((status)); then
    echo "setup: installing the pinned tools and test libraries failed (exit $status)" >&2
    return "$status"
  fi
  echo "$wanted" >"$stamp"
}

# One compiler a core, and at most one per 1.5 GB of memory: the largest batches of files
# take about 1.4 GB each to compile.
if [[ -z ${CMAKE_BUILD_PARALLEL_LEVEL:-} ]]; then
  compilers=$(nproc)
  memory_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
  ((memory_mb * 2 / 3000 < compilers)) && compilers=$((memory_mb * 2 / 3000))
  ((compilers < 1)) && compilers=1
  export CMAKE_BUILD_PARALLEL_LEVEL=$compilers
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
build_status=0
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
  -C build-dir=build/release \
  -C cmake.define.BUILD_TESTING=ON \
  -C cmake.define.PELLAR_WERROR="${PELLAR_WERROR:-OFF}" \
  . || build_status=$?
finish_install
exit "$build_status"
