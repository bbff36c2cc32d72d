#!/usr/bin/env bash
# Builds Quiltor and starts the desktop program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUILTOR_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
exec "$dir/ui/quiltor" "$@"
