#!/usr/bin/env bash
# Makes the built Python module importable by the system's Python 3 and puts the census command
# on the PATH: a path file in Python's site directory for local packages pointing at BUILD/python,
# and a launcher /usr/local/bin/quiltor-census, the way an editable install works. Through sudo
# when not root; nothing is rewritten when it is already in place. Usage: install-path.sh BUILD
# (QUILTOR_SITE_DIR and QUILTOR_BIN_DIR choose other folders.)
set -euo pipefail
build=$(cd "$1" && pwd)
python=${QUILTOR_PYTHON:-/usr/bin/python3}
package=$build/python
ls "$package"/quiltor/_engine*.so >/dev/null 2>&1 || exit 0  # module not built (no pybind11)
[ -x "$python" ] || exit 0
site=${QUILTOR_SITE_DIR:-$("$python" -c 'import site; print(site.getsitepackages()[0])')}
bin=${QUILTOR_BIN_DIR:-/usr/local/bin}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

put() {  # put FILE MODE CONTENT
  if [ ! -f "$1" ] || [ "$(cat "$1")" != "$3" ]; then
    echo "Installing $1"
    $sudo mkdir -p "$(dirname "$1")"
    printf '%s\n' "$3" | $sudo tee "$1" >/dev/null
    $sudo chmod "$2" "$1"
  fi
}

put "$site/quiltor.pth" 644 "$package"
put "$bin/quiltor-census" 755 "#!/bin/sh
exec $python -m quiltor.census \"\$@\""
