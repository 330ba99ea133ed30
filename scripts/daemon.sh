#!/usr/bin/env bash
# Sets the machine up if needed, then starts the editor daemon with the given options
# (for example --publish-port 5555 --subscribe-port 5556).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
# -P: the folder it is started in stays off the module search path.
exec "$root/.venv/bin/python" -P -m pellar_navlet.engine.daemons.full.daemon "$@"
