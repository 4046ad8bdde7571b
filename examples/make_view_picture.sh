#!/usr/bin/env bash
# Redraws examples/demo-view.png, the picture of the interactive view shown
# in docs/outputs.md: the example layout of examples/run.sh written with
# --htmlfile and examples/demo.layers.config, opened in headless Chromium
# (tests/js, installed by scripts/setup.sh) and photographed with its panels.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh build
[ -d tests/js/node_modules ] || (cd tests/js && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
cmake --build build-example -j"$(nproc)" --target quillmask make_example >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build-example/make_example" demo.gds
"$root/build-example/quillmask" -i demo.gds -s TOP -c "$root/examples/demo.layers.config" \
  --only html --htmlfile view.html >/dev/null 2>messages.txt || { cat messages.txt; exit 1; }
node "$root/tests/js/html_view.mjs" "$work/view.html" \
  "{\"viewport\":[900,560],\"steps\":[{\"op\":\"screenshot\",\"file\":\"$root/examples/demo-view.png\",\"controls\":true}]}"
echo "wrote examples/demo-view.png ($(stat -c %s "$root/examples/demo-view.png") bytes)"
