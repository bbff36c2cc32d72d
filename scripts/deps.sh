#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. With --fuzz also clang and
# its libFuzzer runtime (only needed to fuzz; the sanitizer stages of CI use g++).
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev libpng-dev zlib1g-dev libdeflate-dev libflint-dev libflint-arb-dev
  pybind11-dev python3-dev python3-numpy python3-distributed python3-dask python3-pytest
  libsqlite3-dev python3-matplotlib python3-pandas jupyter-nbconvert python3-nbformat
  python3-ipykernel)
if [ "${1:-}" = --fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
