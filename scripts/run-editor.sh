#!/usr/bin/env bash
# Sets up, builds and starts the editor; arguments go to the editor.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
exec "${KOVRA_BUILD_DIR:-$top/build}/bin/Kovra2Dravo" "$@"
