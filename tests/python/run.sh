#!/usr/bin/env bash
# Installs the Python module into a fresh virtual environment of the Debian
# python3 (with the system's packages: pytest, gdspy, nbclient, ...) and runs
# its tests. QM_CLI names the program the drawings are compared with
# (default: build-ci/quillmask); QM_PY_VENV the environment's folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
venv=${QM_PY_VENV:-build-pyvenv}
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
# The build's own folder (build/) is kept between runs: a second install
# only relinks.
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps . >/dev/null
export QM_CLI=${QM_CLI:-$PWD/build-ci/quillmask}
cd tests/python
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
