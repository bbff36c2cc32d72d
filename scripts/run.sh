#!/usr/bin/env bash
# Builds Quiltor and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUILTOR_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
exec "$dir/cli/quiltor-cli" catalogue 3
