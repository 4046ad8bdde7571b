#!/usr/bin/env bash
# The PNG picture of a routed tile through Python against the command line:
#   bash bench/python_png.sh [TILE.gds] [CONFIG]
# Each round runs the program (--only png, read and picture, 2000 pixels)
# and a Python process that reads the same library and writes the same
# picture, and times inside that process what quillmask.Library() and
# png() take. Prints the medians and their ratios. Needs the program
# (QM_CLI, default build-ci/quillmask) and the module installed in the
# environment tests/python/run.sh makes (QM_PY_VENV, default build-pyvenv).
set -euo pipefail
cd "$(dirname "$0")/.."
tile=$(realpath "${1:-../shared/real/tt_um_cam.gds}")
config=$(realpath "${2:-examples/sky130.layers.config}")
cli=$(realpath "${QM_CLI:-build-ci/quillmask}")
py=${QM_PY_VENV:-build-pyvenv}/bin/python
rounds=${QM_BENCH_ROUNDS:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/qmpybench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$py" -W ignore - "$cli" "$tile" "$config" "$work" "$rounds" <<'PYEOF'
import statistics, subprocess, sys, time
from pathlib import Path

cli, tile, config, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], Path(sys.argv[4]), int(sys.argv[5])
import quillmask
cell = quillmask.Library(tile, tolerant=True).largest_top_cell()
script = f"""
import sys, time
t0 = time.perf_counter()
import quillmask
t1 = time.perf_counter()
lib = quillmask.Library({tile!r}, tolerant=True)
png = lib.png({cell!r}, layers={config!r})
t2 = time.perf_counter()
open({str(work / 'py.png')!r}, 'wb').write(png)
print(t1 - t0, t2 - t1)
"""
cli_t, proc_t, call_t, import_t = [], [], [], []
for _ in range(rounds):
    t = time.perf_counter()
    subprocess.run([cli, "-t", "-i", tile, "-s", cell, "-c", config, "--only", "png", "--pngfile", str(work / "cli.png")],
                   cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cli_t.append(time.perf_counter() - t)
    t = time.perf_counter()
    out = subprocess.run([sys.executable, "-W", "ignore", "-c", script], check=True, capture_output=True, text=True).stdout
    proc_t.append(time.perf_counter() - t)
    imp, call = map(float, out.split())
    import_t.append(imp)
    call_t.append(call)
same = (work / "cli.png").read_bytes() == (work / "py.png").read_bytes()
m = statistics.median
print(f"tile {tile} cell {cell}, {rounds} rounds, pictures identical: {same}")
print(f"command line (process)             {m(cli_t) * 1000:8.1f} ms")
print(f"Python Library()+png() in process   {m(call_t) * 1000:8.1f} ms   ratio {m(call_t) / m(cli_t):.3f}")
print(f"Python process (start, import, all) {m(proc_t) * 1000:8.1f} ms   ratio {m(proc_t) / m(cli_t):.3f}"
      f"   (import quillmask {m(import_t) * 1000:.1f} ms)")
PYEOF
