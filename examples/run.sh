#!/usr/bin/env bash
# Builds quillmask and draws the bundled example into examples/out/: every
# drawing it makes (the page, the 3-D scene, the plot, the SVG drawing, the
# PNG picture, the interactive view and the 3-D model), and the plot as an
# SVG picture. Ends with one line per file saying how to open it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
cmake --build build-example -j"$(nproc)" --target quillmask layergen plot2svg make_example >/dev/null
mkdir -p examples/out
cd examples/out
../../build-example/make_example demo.gds
../../build-example/quillmask -i demo.gds -s TOP -c ../demo.layers.config -g result.svg \
  --pngfile result.png --png-size 1200 --htmlfile result.html --glbfile result.glb >echo.txt 2>messages.txt
../../build-example/plot2svg result.plt plot.svg
ls -l result.ps result.pov result.plt result.svg result.png result.html result.glb result.txt plot.svg
out=$(pwd)
cat <<TEXT
wrote $out (what was read in echo.txt, the messages in messages.txt):
  result.ps    the page: any PostScript viewer (gv, evince), or: gs -sDEVICE=png16m -o page.png result.ps
  result.pov   the 3-D scene: povray +W1200 +H900 result.pov
  result.plt   the HP-GL/2 plot: a plotter, or plot.svg in a browser
  plot.svg     the plot as a picture: any browser
  result.svg   the SVG drawing: any browser or vector editor
  result.png   the PNG picture: any image viewer
  result.html  the interactive view: any browser (one file, no server): drag to pan, wheel to zoom
  result.glb   the 3-D model: any glTF viewer, Blender (File > Import > glTF 2.0) or three.js
  result.txt   the listing of every structure: any text editor
TEXT
