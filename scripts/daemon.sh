#!/usr/bin/env bash
# Sets the machine up if needed, then starts the editor daemon with the given options
# (for example --publish-port 5555 --subscribe-port 5556).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
exec "$root/.venv/bin/python" -m pellar_navlet.engine.daemons.full.daemon "$@"
