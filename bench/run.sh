#!/usr/bin/env bash
# Builds the benchmarks and runs them on generated libraries.
#   bash bench/run.sh            every case
#   bash bench/run.sh read       reading only (flat and deep, no -s), against KLayout's load
#   bash bench/run.sh chip       reading the large chip-like library (no -s) against KLayout's
#                                load, then whole runs with -s on the chip-like libraries, each
#                                against dd writing the same bytes into the same folder
#   bash bench/run.sh svg        the SVG drawing alone (--only svg) against a read, its size
#                                against the GDSII, and the time headless Chromium takes to
#                                show it against a flat SVG of the same shapes, on the
#                                chip-like libraries (also one whose placements turn), a flat
#                                one and the routed tiles
#   bash bench/run.sh html       the interactive view of the chip-like libraries, plain and turned
#                                (--only html), against
#                                a read, its size against the library's, opening it in headless
#                                Chromium against KLayout's load and image, zoom steps and memory;
#                                the views of the routed tiles: sizes, opening and zoom steps
#                                then (also alone: bash bench/run.sh view) the chip-like library and
#                                the shuttle-like one (QM_SHUTTLE_COPIES renamed copies of each
#                                routed tile, default 60): the view's size, ready time, the steps
#                                of a fixed sequence (median, max) and the heap, against KLayout's
#                                load and one 1200 x 900 image of the same file in the same run
#   bash bench/run.sh gzip       compressed read against zcat alone and the plain read
#   bash bench/run.sh png        the PNG picture (--only png, 2000 pixels) of the chip-like libraries,
#                                plain and turned, the flat library and the routed tiles, against the read alone
#                                and against KLayout loading it and saving a 2000 x 2000 picture
#   bash bench/run.sh glb        the 3-D model (--only glb): its size against the GDSII, and what
#                                its bytes are made of, on every library of ../shared/real and the
#                                chip-like library, and its time against a read without -s
# The generated libraries and the drawings take gigabytes; everything the
# run writes is removed when it ends. QM_BENCH_DIR=<folder> puts them
# there instead of a fresh temporary folder (libraries already in it are
# used, and kept).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bench
# QM_BENCH_BUILD=<folder>: a build configured with -DQM_BENCH=ON to use as
# it is (its targets built), instead of build-bench.
B=${QM_BENCH_BUILD:-build-bench}
[ -n "${QM_BENCH_BUILD:-}" ] || cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=ON >/dev/null
cmake --build "$B" -j"$(nproc)" --target quillmask gen_layout gen_shuttle bench_run bench_gzip bench_read bench_png svg_flat >/dev/null
if [ -n "${QM_BENCH_DIR:-}" ]; then
  mkdir -p "$QM_BENCH_DIR"
  W=$(cd "$QM_BENCH_DIR" && pwd)
  mine=""
else
  W=$(mktemp -d "${TMPDIR:-/tmp}/qmbench.XXXXXX")
  mine=$W
fi
made=()
run=$(mktemp -d "$W/run.XXXXXX")  # the drawings of the runs
cleanup() {
  rm -rf "$run"
  for f in "${made[@]}"; do rm -f "$f"; done
  [ -n "$mine" ] && rm -rf "$mine"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM
what=${1:-all}
# A chip-like library (10 visible layers): a read without -s and the
# drawing $1 alone, ten rounds of the two (single runs vary by a fifth on
# this kind of machine), then the best of each and their ratio. $2 names
# the library: chipa2000 (2000 blocks of plain shifts, the default) or
# chipt (400 blocks, a fifth of the placements mirrored and turned, as
# macros are).
chipAgainstRead() {
  local lib=${2:-chipa2000}
  if [ "$lib" = chipt ]; then gen chipt chipt.gds; else gen chipa chipa2000.gds 2000; fi
  [ -f "$W/cfg10" ] || { made+=("$W/cfg10"); $B/bench/gen_layout config "$W/cfg10" 10; }
  local r=() d=() k
  for k in 1 2 3 4 5 6 7 8 9 10; do
    rm -f "$run"/result.*
    r+=("$($B/bench/bench_run "$PWD/$B/quillmask" "$W/$lib.gds" "$run")")
    d+=("$($B/bench/bench_run "$PWD/$B/quillmask" "$W/$lib.gds" "$run" -- -s TOP -c "$W/cfg10" --only "$1")")
  done
  echo "== $lib, read without -s (ten rounds)"
  printf '%s\n' "${r[@]}"
  echo "== $lib, -s TOP --only $1, 10 visible layers (ten rounds)"
  printf '%s\n' "${d[@]}"
  best() { sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' | sort -g | head -1; }
  local br bd
  br=$(printf '%s\n' "${r[@]}" | best)
  bd=$(printf '%s\n' "${d[@]}" | best)
  echo "best read $br s, best --only $1 $bd s: $(awk "BEGIN{printf \"%.2f\", $bd / $br}") x the read"
}
gen() {
  if [ ! -f "$W/$2" ]; then
    made+=("$W/$2")
    $B/bench/gen_layout "$1" "$W/$2" ${3:-}
  fi
}
if [ "$what" = all ] || [ "$what" = read ]; then
  gen flat flat.gds
  gen deep deep.gds
  echo "== read, flat (2M rectangles), echo to /dev/null"
  $B/bench/bench_run "$PWD/$B/quillmask" "$W/flat.gds" "$run" 2000000
  $B/bench/bench_read "$PWD/$B/quillmask" "$W/flat.gds" "$run" "$PWD/bench/klayout_load.rb" 1.0
  echo "== read, deep (2M references and arrays), echo to /dev/null"
  $B/bench/bench_run "$PWD/$B/quillmask" "$W/deep.gds" "$run" 2000000
  $B/bench/bench_read "$PWD/$B/quillmask" "$W/deep.gds" "$run" "$PWD/bench/klayout_load.rb" 1.0
fi
if [ "$what" = all ] || [ "$what" = glb ]; then
  sizes() {  # GDSII, model: prints both and their ratio
    local g m
    g=$(stat -c %s "$1"); m=$(stat -c %s "$2")
    echo "model $m bytes, GDSII $g bytes: $(awk "BEGIN{printf \"%.2f\", $m / $g}") x the GDSII"
  }
  real="$PWD/../shared/real"
  # The model's size on every real library at hand (the compressed blocks
  # read as they are), and what its bytes are made of.
  for g in "$real"/*.gds "$real"/*.gds.gz; do
    [ -f "$g" ] || continue
    t=$(basename "$g"); t=${t%.gz}; t=${t%.gds}
    rm -f "$run"/result.*
    (cd "$run" && "$OLDPWD/$B/quillmask" --tolerant -i "$g" -s "$t" -c "$OLDPWD/examples/sky130.layers.config" \
      --only glb >/dev/null 2>&1) || { echo "== $t: no model"; continue; }
    plain=$(if [ "${g%.gz}" != "$g" ]; then zcat "$g" | wc -c; else stat -c %s "$g"; fi)
    echo "== $t: model $(stat -c %s "$run/result.glb") bytes, GDSII $plain bytes:" \
      "$(awk "BEGIN{printf \"%.2f\", $(stat -c %s "$run/result.glb") / $plain}") x the GDSII"
    command -v node >/dev/null && node bench/glb_parts.mjs "$run/result.glb"
  done
  for t in tt_um_loopback tt_ctrl tt_um_cam; do
    [ -f "$real/$t.gds" ] || continue
    rm -f "$run"/result.*
    echo "== $t, read without -s"
    $B/bench/bench_run "$PWD/$B/quillmask" "$real/$t.gds" "$run" -- --tolerant
    echo "== $t, --only glb"
    $B/bench/bench_run "$PWD/$B/quillmask" "$real/$t.gds" "$run" -- --tolerant -s "$t" \
      -c "$PWD/examples/sky130.layers.config" --only glb
    sizes "$real/$t.gds" "$run/result.glb"
    if [ -d tests/js/node_modules ] && command -v chromium >/dev/null; then
      # three.js loading and drawing the model against the tile's view
      # opening until drawn, in the same browser at the same size.
      (cd "$run" && "$OLDPWD/$B/quillmask" --tolerant -i "$real/$t.gds" -s "$t" \
        -c "$OLDPWD/examples/sky130.layers.config" --only html --htmlfile result.html >/dev/null)
      # Seen from above as the view shows it (unlit, the whole tile), and
      # lit in perspective with smoothed edges (software rendering here).
      # Each the best of three (a browser's start varies by a fifth here).
      h=$(for k in 1 2 3; do node tests/js/html_bench.mjs "$run/result.html"; done |
        sed -n 's/open until ready: \([0-9.]*\) s/\1/p' | sort -g | head -1)
      for how in "--top -10 -10 250 250" "--view"; do
        # shellcheck disable=SC2086
        g=$(for k in 1 2 3; do node tests/js/render_glb.mjs "$run/result.glb" "$run/three.png" $how --size 1200 800; done |
          sed -n 's/.*drawn \([0-9]*\) ms after opening.*/\1/p' | sort -g | head -1)
        [ -n "$g" ] && [ -n "$h" ] && echo "three.js ${how%% *}: model drawn after $g ms; view ready after $h s:" \
          "$(awk "BEGIN{printf \"%.2f\", $g / 1000 / $h}") x the view"
      done
    fi
  done
  chipAgainstRead glb
  sizes "$W/chipa2000.gds" "$run/result.glb"
fi
if [ "$what" = all ] || [ "$what" = html ]; then
  for t in tt_um_loopback tt_ctrl tt_um_cam; do
    g="$PWD/../shared/real/$t.gds"
    [ -f "$g" ] || continue
    rm -f "$run"/result.*
    (cd "$run" && "$OLDPWD/$B/quillmask" --tolerant -i "$g" -s "$t" -c "$OLDPWD/examples/sky130.layers.config" \
      --only html --htmlfile result.html >/dev/null)
    echo "== $t: view $(stat -c %s "$run/result.html") bytes, library $(stat -c %s "$g") bytes:" \
      "$(awk "BEGIN{printf \"%.2f\", $(stat -c %s "$run/result.html") / $(stat -c %s "$g")}") x"
    if [ -d tests/js/node_modules ] && command -v chromium >/dev/null; then
      node tests/js/html_bench.mjs "$run/result.html" | grep -v memory || true
    fi
  done
  chipAgainstRead html
  chipAgainstRead html chipt
fi
# The view of library $1 (top $2, configuration $3, named $4): its size,
# ready time, steps and heap in headless Chromium, against KLayout loading
# the same file and saving one 1200 x 900 image.
viewReport() {
  rm -f "$run"/result.*
  local t0 t1 gds page k ready
  gds=$(stat -c %s "$1")
  t0=$(date +%s.%N)
  (cd "$run" && "$OLDPWD/$B/quillmask" --tolerant -i "$1" -s "$2" -c "$3" --only html --htmlfile result.html >/dev/null)
  t1=$(date +%s.%N)
  page=$(stat -c %s "$run/result.html")
  echo "== $4: library $gds bytes, view $page bytes ($(awk "BEGIN{printf \"%.3f\", $page / $gds}") x), written in $(awk "BEGIN{printf \"%.2f\", $t1 - $t0}") s"
  k=""
  if command -v klayout >/dev/null; then
    rm -f "$run/klayout.time"
    klayout -zz -r bench/klayout_image.rb -rd input="$1" -rd image="$run/klayout.png" -rd width=1200 -rd height=900 \
      -rd out="$run/klayout.time" >/dev/null 2>&1 || true
    [ -s "$run/klayout.time" ] && k=$(cat "$run/klayout.time")
    echo "KLayout load and one 1200 x 900 image: ${k:-failed} s"
  fi
  if [ -d tests/js/node_modules ] && command -v chromium >/dev/null; then
    node tests/js/html_bench.mjs "$run/result.html" | tee "$run/bench.txt" || true
    ready=$(sed -n 's/open until ready: \([0-9.]*\) s/\1/p' "$run/bench.txt")
    [ -n "$k" ] && [ -n "$ready" ] && echo "ready: $(awk "BEGIN{printf \"%.2f\", $ready / $k}") x KLayout's load and image"
    sed -n 's/.*JS heap after the steps: \([0-9.]*\) MB.*/\1/p' "$run/bench.txt" |
      awk -v g="$gds" '{printf "heap after the steps: %.3f x the library\n", $1 * 1e6 / g}'
  fi
}
if [ "$what" = all ] || [ "$what" = html ] || [ "$what" = view ]; then
  gen chipa chipa2000.gds 2000
  [ -f "$W/cfg10" ] || { made+=("$W/cfg10"); $B/bench/gen_layout config "$W/cfg10" 10; }
  viewReport "$W/chipa2000.gds" TOP "$W/cfg10" chipa2000
  n=${QM_SHUTTLE_COPIES:-60}
  tiles=()
  for t in tt_um_loopback tt_ctrl tt_um_cam; do
    [ -f "$PWD/../shared/real/$t.gds" ] && tiles+=("$PWD/../shared/real/$t.gds")
  done
  if [ ${#tiles[@]} -gt 0 ]; then
    if [ ! -f "$W/shuttle$n.gds" ]; then
      made+=("$W/shuttle$n.gds")
      $B/bench/gen_shuttle "$W/shuttle$n.gds" "$n" "${tiles[@]}"
    fi
    viewReport "$W/shuttle$n.gds" SHUTTLE "$PWD/examples/sky130.layers.config" "shuttle$n ($n copies of each routed tile)"
  fi
fi
if [ "$what" = all ] || [ "$what" = gzip ]; then
  gen flat flat.gds
  [ -f "$W/flat.gds.gz" ] || { made+=("$W/flat.gds.gz"); gzip -c "$W/flat.gds" >"$W/flat.gds.gz"; }
  echo "== compressed input (flat, 2M rectangles), echo to /dev/null"
  $B/bench/bench_gzip "$PWD/$B/quillmask" "$W/flat.gds" "$W/flat.gds.gz" "$run"
fi
if [ "$what" = all ] || [ "$what" = chip ]; then
  gen chipa chipa2000.gds 2000
  echo "== read, chip-like (chipa, 2000 blocks), echo to /dev/null"
  $B/bench/bench_read "$PWD/$B/quillmask" "$W/chipa2000.gds" "$run" "$PWD/bench/klayout_load.rb" 0.6
  gen chipa chipa.gds
  gen chipb chipb.gds
  gen chipc chipc.gds
  for layers in 4 10; do
    [ -f "$W/cfg$layers" ] || { made+=("$W/cfg$layers"); $B/bench/gen_layout config "$W/cfg$layers" $layers; }
    for c in chipa chipb chipc chipa2000; do
      echo "== $c, $layers visible layers, -s TOP"
      $B/bench/bench_run "$PWD/$B/quillmask" "$W/$c.gds" "$run" --dd -- -s TOP -c "$W/cfg$layers"
    done
  done
fi
if [ "$what" = all ] || [ "$what" = svg ]; then
  # Sizes against the GDSII, times against a read without -s, and the time
  # headless Chromium takes to open each drawing against a flat SVG of the
  # same shapes (svg_flat), in one browser, in turn.
  gen chipa chipa.gds
  gen chipa chipa2000.gds 2000
  gen flat flat200k.gds 200000
  [ -f "$W/cfg10" ] || { made+=("$W/cfg10"); $B/bench/gen_layout config "$W/cfg10" 10; }
  ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
  cases=()
  for c in chipa chipa2000 flat200k; do cases+=("$W/$c.gds|TOP|$W/cfg10|"); done
  for t in "$PWD"/../shared/real/*.gds; do
    [ -f "$t" ] && cases+=("$t|$(basename "$t" .gds)|$PWD/examples/sky130.layers.config|--tolerant")
  done
  # The chip-like library against its read, in alternating rounds (single
  # runs vary by a fifth here).
  chipAgainstRead svg
  chipAgainstRead svg chipt
  opens=()
  for k in "${cases[@]}"; do
    IFS='|' read -r gds top cfg extra <<<"$k"
    name=$(basename "$gds" .gds)
    rm -f "$run"/result.*
    echo "== $name, read without -s"
    $B/bench/bench_run "$PWD/$B/quillmask" "$gds" "$run" -- $extra
    rm -f "$run"/result.*
    echo "== $name, -s $top --only svg"
    $B/bench/bench_run "$PWD/$B/quillmask" "$gds" "$run" -- $extra -s "$top" -c "$cfg" --only svg
    mv "$run/result.svg" "$run/$name.svg"
    echo "SVG $(stat -c %s "$run/$name.svg") bytes, GDSII $(stat -c %s "$gds") bytes: $(ratio "$(stat -c %s "$run/$name.svg")" "$(stat -c %s "$gds")") times"
    (cd "$run" && "$OLDPWD/$B/quillmask" $extra -i "$gds" -s "$top" -c "$cfg" --only svg -g "$name.detail1.svg" \
      --svg-detail 1 >/dev/null 2>&1)
    echo "with --svg-detail 1: $(stat -c %s "$run/$name.detail1.svg") bytes"
    rm -f "$run"/result.*
    echo "== $name, the PNG picture at the SVG's display size (--only png --png-size 1200), the peer of --svg-detail"
    $B/bench/bench_run "$PWD/$B/quillmask" "$gds" "$run" -- $extra -s "$top" -c "$cfg" --only png --png-size 1200
    # In the browser: the chip with --svg-detail 1 (against the picture
    # too); the tiles and the flat library against their flat reference.
    # (The chip-like libraries drawn whole are millions of <use> trees:
    # beyond what a browser holds, hence the level of detail.)
    case "$name" in
      chipa) ;;
      chipa2000)
        opens+=("$run/$name.detail1.svg")
        if command -v chromium >/dev/null && [ -d tests/js/node_modules ]; then
          echo "--svg-detail 1 against the picture: $(node bench/svg_agree.mjs "$run/$name.detail1.svg" "$run/result.png")"
        fi
        ;;
      *)
        $B/bench/svg_flat "$gds" "$top" "$cfg" "$run/$name.flat.svg" >/dev/null 2>&1 &&
          opens+=("$run/$name.flat.svg" "$run/$name.svg")
        ;;
    esac
  done
  if command -v chromium >/dev/null && [ -d tests/js/node_modules ]; then
    echo "== headless Chromium: open and screenshot at the display size (median of 3, in turn)"
    timeout 3600 node bench/svg_open.mjs 3 "${opens[@]}" || echo "(the browser run did not finish)"
  fi
fi
if [ "$what" = all ] || [ "$what" = png ]; then
  gen chipa chipa2000.gds 2000
  gen flat flat.gds
  [ -f "$W/cfg10" ] || { made+=("$W/cfg10"); $B/bench/gen_layout config "$W/cfg10" 10; }
  echo "== PNG picture, chip-like (chipa, 2000 blocks), 10 visible layers (goals: ratio to the read at most 1.5," \
    "to KLayout at most 0.5)"
  # Five rounds: on this kind of machine single runs vary by a fifth.
  $B/bench/bench_png "$PWD/$B/quillmask" "$W/chipa2000.gds" TOP "$W/cfg10" "$run" "$PWD/bench/klayout_png.rb" 5
  echo "== PNG picture, chip-like with turned placements (chipt, 400 blocks), 10 visible layers, against its read"
  chipAgainstRead png chipt
  echo "== PNG picture, flat (2M rectangles), 10 visible layers"
  $B/bench/bench_png "$PWD/$B/quillmask" "$W/flat.gds" TOP "$W/cfg10" "$run" "$PWD/bench/klayout_png.rb" 5
  real="$PWD/../shared/real"
  if [ -d "$real" ]; then
    for t in tt_um_loopback tt_ctrl tt_um_cam; do
      echo "== PNG picture, routed tile $t, examples/sky130.layers.config"
      $B/bench/bench_png "$PWD/$B/quillmask" "$real/$t.gds" "$t" "$PWD/examples/sky130.layers.config" "$run" \
        "$PWD/bench/klayout_png.rb" 3 --tolerant
    done
  else
    echo "== routed tiles: $real is missing, skipped"
  fi
fi
