#!/usr/bin/env bash
# Redraws examples/example.svg and examples/demo.png, the pictures of the
# bundled example shown in docs/outputs.md, with quillmask itself: the example
# layout of examples/run.sh drawn with examples/demo.layers.config, the SVG
# drawing, and the PNG picture of a window that holds the example's texts
# (they reach beyond the cells' extent).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh build
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
cmake --build build-example -j"$(nproc)" --target quillmask make_example >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build-example/make_example" demo.gds
"$root/build-example/quillmask" -i demo.gds -s TOP -c "$root/examples/demo.layers.config" \
  --only svg -g "$root/examples/example.svg" >/dev/null 2>messages.txt || { cat messages.txt; exit 1; }
"$root/build-example/quillmask" -i demo.gds -s TOP -c "$root/examples/demo.layers.config" \
  --only png --pngfile "$root/examples/demo.png" --png-size 900 --window -3,-9,44,12 >/dev/null 2>messages.txt ||
  { cat messages.txt; exit 1; }
echo "wrote examples/example.svg ($(stat -c %s "$root/examples/example.svg") bytes)"
echo "wrote examples/demo.png ($(stat -c %s "$root/examples/demo.png") bytes)"
