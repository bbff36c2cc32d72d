#!/usr/bin/env bash
# Configures and builds into build/ (or $QUILTOR_BUILD_DIR); extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUILTOR_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
# The Python module for the system's python3, and quiltor-census on the PATH.
"$root/python/install-path.sh" "$dir"
