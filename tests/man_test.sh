#!/usr/bin/env bash
# The manual pages render without a warning, and each names every option
# its program's usage text gives.
#   tests/man_test.sh MANDIR QUILLMASK LAYERGEN PLOT2SVG
# MANDIR holds quillmask.1, layergen.1 and plot2svg.1 as they are installed.
set -uo pipefail
mandir=$1 quillmask=$2 layergen=$3 plot2svg=$4
export LC_ALL=C MANPAGER=cat PAGER=cat MANWIDTH=80
fail=0
problem() { echo "FAIL: $*"; fail=1; }

for tool in groff man; do
  if ! command -v "$tool" >/dev/null; then
    if [ "${QM_REQUIRE_TOOLS:-}" = 1 ]; then echo "FAIL: required program missing: $tool"; exit 1; fi
    echo "program not installed: $tool (packages groff-base, man-db)"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The options in a usage text: words starting with a dash at the start of a
# line or after ", ", "[" or "|".
options() { grep -oE '(^|[ ,[|])--?[A-Za-z][-A-Za-z]*' | sed -E 's/^[ ,[|]*//' | sort -u; }

"$quillmask" --help 2>"$tmp/quillmask.usage" >/dev/null || problem "quillmask --help failed"
"$layergen" --lyp 2>"$tmp/layergen.usage" >/dev/null && problem "layergen --lyp without a file succeeded"
"$plot2svg" --help >"$tmp/plot2svg.usage" 2>&1 || problem "plot2svg --help failed"
echo "-h --help" >>"$tmp/plot2svg.usage"

for page in quillmask layergen plot2svg; do
  file=$mandir/$page.1
  [ -s "$file" ] || { problem "$file is missing"; continue; }
  grep -q '@[A-Z_]*@' "$file" && problem "$file has an unreplaced @VARIABLE@"
  groff -man -ww -z "$file" 2>"$tmp/groff.err" || problem "groff failed on $file"
  [ -s "$tmp/groff.err" ] && problem "groff warns on $file: $(cat "$tmp/groff.err")"
  man -l --warnings "$file" >"$tmp/$page.txt" 2>"$tmp/man.err" || problem "man -l failed on $file"
  [ -s "$tmp/man.err" ] && problem "man warns on $file: $(cat "$tmp/man.err")"
  grep -q "^NAME" "$tmp/$page.txt" || problem "$page.1 renders without a NAME section"
  grep -qE "^ +$page +- " "$tmp/$page.txt" || problem "$page.1: the NAME line does not name $page"
  # Every option of the usage text is described: it starts an entry of
  # the OPTIONS section (an indented line beginning with the option, or
  # with its short form followed by it).
  sed -n '/^OPTIONS/,/^[A-Z]/p' "$tmp/$page.txt" >"$tmp/$page.options"
  want=$(options <"$tmp/$page.usage")
  [ -n "$want" ] || problem "no options found in the usage of $page"
  for o in $want; do
    grep -qE "^       (-[A-Za-z], )?$o( |,|=|\$)" "$tmp/$page.options" || problem "$page.1 does not describe $o"
  done
done
# The drawings --only chooses from, as the program's registry gives them in
# its usage, are each named in the page's entry for --only.
words=$(sed -nE 's/.*--only LIST:.*\(([a-z0-9,]+)\).*/\1/p' "$tmp/quillmask.usage" | tr ',' ' ')
[ -n "$words" ] || problem "no drawings found in the usage of --only"
sed -n '/^       -o, --only/,/^       -/p' "$tmp/quillmask.options" >"$tmp/only.txt"
for w in $words; do
  grep -qE "(^|[ ,])$w([ ,.]|\$)" "$tmp/only.txt" || problem "quillmask.1 does not list the drawing $w under --only"
done
# Drawings added later are listed by --help.
grep -q -- "--help" "$tmp/quillmask.options" && grep -qiE "further +drawing +options" "$tmp/quillmask.options" ||
  problem "quillmask.1 does not send the reader to --help for further drawing options"
exit $fail
