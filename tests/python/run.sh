#!/usr/bin/env bash
# Installs the Python module into a fresh virtual environment of the Debian
# python3 (with the system's packages: pytest, gdspy, nbclient, ...) and runs
# its tests. QM_CLI names the program the drawings are compared with
# (default: build-ci/quillmask); QM_PY_VENV the environment's folder
# (build-pyvenv); pytest's own arguments follow.
set -euo pipefail
cd "$(dirname "$0")/../.."
venv=$(realpath -m "${QM_PY_VENV:-build-pyvenv}")
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
# The module's CMake build (QM_PY_BUILD_DIR, build-pymod by default) is
# kept between runs: a second install only builds what changed.
QM_PY_BUILD_DIR=${QM_PY_BUILD_DIR:-$PWD/build-pymod} \
  "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps . >/dev/null
export QM_CLI=${QM_CLI:-$PWD/build-ci/quillmask}
cd tests/python
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
