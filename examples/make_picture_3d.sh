#!/usr/bin/env bash
# Redraws examples/demo-3d.png, the picture of the bundled example's 3-D
# model shown in docs/outputs.md: the example layout of examples/run.sh made into
# a binary glTF model by quillmask (with examples/demo.layers.config), shown
# by three.js in headless Chromium (tests/js/render_glb.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
cmake --build build-example -j"$(nproc)" --target quillmask make_example >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build-example/make_example" demo.gds
"$root/build-example/quillmask" -i demo.gds -s TOP -c "$root/examples/demo.layers.config" \
  --only glb --glbfile demo.glb >/dev/null 2>messages.txt || { cat messages.txt; exit 1; }
node "$root/tests/js/render_glb.mjs" demo.glb "$root/examples/demo-3d.png" --view --size 800 500
echo "wrote examples/demo-3d.png ($(stat -c %s "$root/examples/demo-3d.png") bytes)"
