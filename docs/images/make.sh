#!/usr/bin/env bash
# Redraws the pictures of the README (docs/images/*.png): the bundled example
# of examples/run.sh drawn with examples/demo.layers.config into every
# drawing quillmask makes, each shown as a small PNG:
#   page.png   the PostScript page, rendered by ghostscript
#   plot.png   the HP-GL/2 plot, made an SVG picture by plot2svg and
#              photographed by headless Chromium
#   scene.png  the POV-Ray scene, rendered by povray
#   svg.png    the SVG drawing, photographed by headless Chromium
#   png.png    the PNG picture itself (a window that holds the texts)
#   view.png   the interactive view in headless Chromium, with its panels
#              (tests/js/html_view.mjs)
#   model.png  the binary glTF model rendered by three.js in headless
#              Chromium (tests/js/render_glb.mjs)
# Needs ghostscript, povray, chromium and the Node packages of tests/js
# (bash scripts/setup.sh installs them all).
#
#   bash docs/images/make.sh                   # builds into build-example
#   QM_BUILD=build-h bash docs/images/make.sh  # uses programs already built there
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
out="$root/docs/images"
if [ -n "${QM_BUILD:-}" ]; then
  bin=$(realpath "$QM_BUILD")
else
  bash scripts/setup.sh
  cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
  cmake --build build-example -j"$(nproc)" --target quillmask plot2svg make_example >/dev/null
  bin="$root/build-example"
fi
[ -d tests/js/node_modules ] || (cd tests/js && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/make_example" demo.gds
"$bin/quillmask" -i demo.gds -s TOP -c "$root/examples/demo.layers.config" -g result.svg \
  --pngfile "$out/png.png" --png-size 480 --window -3,-9,44,12 \
  --htmlfile result.html --glbfile result.glb >/dev/null 2>messages.txt || { cat messages.txt; exit 1; }
"$bin/plot2svg" result.plt plot.svg

# The page: the whole sheet at 40 dots per inch.
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=png16m -r40 -sOutputFile="$out/page.png" result.ps
# The scene, small and without antialiasing.
povray +Iresult.pov +O"$out/scene.png" +W480 +H360 -D -V +FN >/dev/null 2>&1
# The SVG drawing and the plot, as a browser shows them.
shot() {
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --screenshot="$2" \
    --window-size="$3" "file://$work/$1" >/dev/null 2>&1
}
# The drawing is 1200 pixels wide: shown 480 wide, as an image in a page.
printf '<!DOCTYPE html><body style="margin:0"><img src="result.svg" width="480">\n' >svg.html
shot svg.html "$out/svg.png" 480,226
shot plot.svg "$out/plot.png" 480,360
# The interactive view with its panels.
node "$root/tests/js/html_view.mjs" "$work/result.html" \
  "{\"viewport\":[800,440],\"steps\":[{\"op\":\"screenshot\",\"file\":\"$out/view.png\",\"controls\":true}]}" >/dev/null
# The model, heights shown five times as high.
node "$root/tests/js/render_glb.mjs" result.glb "$out/model.png" --view --size 480 300 >/dev/null
for f in page plot scene svg png view model; do
  echo "wrote docs/images/$f.png ($(stat -c %s "$out/$f.png") bytes)"
done
