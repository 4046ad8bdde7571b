#!/usr/bin/env bash
# Writes the seeds of the plot fuzz target (fuzz/corpus/plot) that
# quillmask writes: the plots of the seed libraries of the whole-run target
# with its layer configuration, each drawn from its last structure as that
# target draws it. (by-hand.plt, kept beside them, holds what the writer
# never writes but the reader takes: encoded polylines in both alphabets,
# FT1, polygons with several parts, labels at every origin.) Needs a built
# quillmask:
#   bash fuzz/make_plot_seeds.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
qm="$root/${1:-build}/quillmask"
out="$root/fuzz/corpus/plot"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The configuration of the whole-run target (fuzz/fuzz_inputs.h).
sed -n '/kRunConfig\[\] =/,/;$/p' fuzz/fuzz_inputs.h | sed -e '1d' -e 's/^ *"//' -e 's/"[;]*$//' |
  sed -e 's/\\n/\n/g' -e 's/\\\\/\\/g' >"$tmp/layers"
for lib in basic hierarchy; do
  # The last structure name of the library.
  top=$(python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read(); p = 0; name = "TOP"
while p + 4 <= len(b):
    n = struct.unpack(">H", b[p:p + 2])[0]
    if n < 4 or p + n > len(b): break
    if b[p + 2] == 6: name = b[p + 4:p + n].split(b"\0")[0].decode("latin-1")
    p += n
print(name)' "$root/fuzz/corpus/run/$lib.gds")
  (cd "$tmp" && "$qm" -i "$root/fuzz/corpus/run/$lib.gds" -s "$top" -c layers -o hpgl -H "$lib.plt" >/dev/null 2>&1) ||
    { echo "make_plot_seeds: quillmask failed on $lib.gds" >&2; exit 1; }
  cp "$tmp/$lib.plt" "$out/$lib.plt"
done
echo "wrote $(ls "$out" | wc -l) seeds to $out"
