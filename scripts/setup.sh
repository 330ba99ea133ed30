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

# Pinned tools and test libraries, reinstalled only when the pins change. Their modules are
# compiled to bytecode when first imported rather than all at install (a third of the
# install's time, for many modules that no test imports).
stamp=.venv/.pellar-requirements
wanted=$(cat requirements/build.txt requirements/test.txt | sha256sum | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$wanted" ]]; then
  .venv/bin/python -m pip install -q --disable-pip-version-check --no-compile -r requirements/build.txt -r requirements/test.txt
  echo "$wanted" >"$stamp"
fi

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
  -C build-dir=build/release \
  -C cmake.define.BUILD_TESTING=ON \
  -C cmake.define.PELLAR_WERROR="${PELLAR_WERROR:-OFF}" \
  .
