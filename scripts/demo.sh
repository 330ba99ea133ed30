#!/usr/bin/env bash
# Sets the machine up if needed, starts the editor daemon, drives it over its channel as the
# editor extension does, scans the churn-model example shipped with the package (or the script
# given) and prints its lineage and ranked test recommendations.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
exec "$root/.venv/bin/python" "$root/examples/scan_client.py" "$@"
