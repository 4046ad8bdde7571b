#!/usr/bin/env bash
# The Debian package and the installation: `cpack -G DEB` in the build
# folder makes a package that holds the three programs, their manual pages
# and the bundled configurations, declares every library the programs load,
# and runs once unpacked into an empty root; `cmake --install` lays out the
# same files under a prefix.
#   tests/package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 src=$2 version=$3
export LC_ALL=C MANPAGER=cat PAGER=cat MANWIDTH=80
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg ldd man; do
  if ! command -v "$tool" >/dev/null; then
    if [ "${QM_REQUIRE_TOOLS:-}" = 1 ]; then echo "FAIL: required program missing: $tool"; exit 1; fi
    echo "program not installed: $tool (packages dpkg-dev, man-db)"
    exit 77
  fi
done
fail=0
problem() { echo "FAIL: $*"; fail=1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The package, made beside the build folder's own files.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack failed"
  exit 1
fi
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one package, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "quillmask_${version}_${arch}.deb" ] || problem "package file named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillmask ] || problem "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || problem "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || problem "Section: $(field Section)"
# (Fields are read whole first: under pipefail, a reader that stops early
# would fail the pipe whenever dpkg-deb is still writing.)
maintainer=$(field Maintainer) description=$(field Description)
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\ \>]+@[^@\ \>]+\>$ ]] || problem "Maintainer: $maintainer"
[[ "${description%%$'\n'*}" == *GDSII* ]] || problem "Description: $description"
[[ "$description" == *$'\n'* ]] || problem "the description has no long part"
depends=$(field Depends)
echo "Depends: $depends"
# The package names of Depends, without versions and alternatives' bars.
depnames=" $(echo "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | tr '\n' ' ') "

# Exactly these files.
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort >"$tmp/files"
# A build with the Python module (QM_PYTHON) installs it too: where the
# Debian python3 finds it in the package, below site-packages under any
# other prefix.
module=$(cd "$build" && ls src/python/_quillmask*.so 2>/dev/null | head -1)
moduleFiles() {  # the module's files below folder $1
  [ -n "$module" ] || return 0
  printf "$1/quillmask/%s\n" "$(basename "$module")" _quillmask.pyi py.typed
  (cd "$src/src/python/quillmask" && ls *.py) | sed "s|^|$1/quillmask/|"
}
{
  printf 'usr/bin/%s\n' layergen plot2svg quillmask
  printf 'usr/share/man/man1/%s.1\n' layergen plot2svg quillmask
  (cd "$src/examples" && ls *.layers.config *.LICENSE *.stack) | sed 's|^|usr/share/quillmask/|'
} | sort >"$tmp/want-files"
moduleFiles usr/lib/python3/dist-packages | sort >"$tmp/want-module"
sort -m "$tmp/want-files" "$tmp/want-module" >"$tmp/want-package"
diff "$tmp/want-package" "$tmp/files" >"$tmp/files.diff" || problem "package contents differ (want, got):
$(cat "$tmp/files.diff")"
grep -q 'usr/share/quillmask/sky130.layers.config' "$tmp/files" || problem "no bundled configurations"
grep -q 'usr/share/quillmask/sg13g2.LICENSE' "$tmp/files" || problem "no licence beside the generated configuration"

# Unpacked into an empty root.
root=$tmp/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x failed"; exit 1; }
bin=$root/usr/bin
for p in quillmask layergen plot2svg; do
  [ -x "$bin/$p" ] || { problem "usr/bin/$p is not an executable"; continue; }
  # Every library the program links directly belongs to a package it
  # depends on (the libraries those load come with their own packages).
  ldd "$bin/$p" >"$tmp/ldd" 2>&1 || problem "ldd $p: $(cat "$tmp/ldd")"
  grep -q 'not found' "$tmp/ldd" && problem "$p needs a library that is not there: $(cat "$tmp/ldd")"
  needed=$(LC_ALL=C readelf -d "$bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in $(for n in $needed; do awk -v n="$n" '$1 == n && $2 == "=>" {print $3}' "$tmp/ldd"; done); do
    owner=""
    for path in "$lib" "$(readlink -f "$lib")" "/usr$lib" "${lib#/usr}" "/usr$(readlink -f "$lib")" \
        "$(readlink -f "$lib" | sed 's|^/usr||')"; do
      owner=$(dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p') && [ -n "$owner" ] && break
    done
    if [ -z "$owner" ]; then
      problem "$p loads $lib, which no installed package holds"
    elif [[ "$depnames" != *" $owner "* ]]; then
      problem "$p loads $lib from package $owner, which Depends does not list"
    fi
  done
  cmp -s "$root/usr/share/man/man1/$p.1" "$build/man/$p.1" || problem "usr/share/man/man1/$p.1 is not the page of the build"
  man -l --warnings "$root/usr/share/man/man1/$p.1" >/dev/null 2>"$tmp/man.err" || problem "man -l $p.1 failed"
  [ -s "$tmp/man.err" ] && problem "man warns on the installed $p.1: $(cat "$tmp/man.err")"
done
for f in $(cd "$src/examples" && ls *.layers.config *.LICENSE *.stack); do
  cmp -s "$src/examples/$f" "$root/usr/share/quillmask/$f" || problem "usr/share/quillmask/$f differs from examples/$f"
done

# The unpacked programs run: the version, a configuration from a table, and
# the bundled example drawn with the bundled configuration.
[ "$("$bin/quillmask" --version)" = "quillmask $version" ] || problem "quillmask --version: $("$bin/quillmask" --version)"
printf 'poly x 66 20\n' | "$bin/layergen" >"$tmp/gen.config" || problem "layergen failed"
grep -qx ' name poly' "$tmp/gen.config" || problem "layergen wrote: $(cat "$tmp/gen.config")"
mkdir "$tmp/run"
if "$build/make_example" "$tmp/run/demo.gds" >/dev/null 2>&1; then
  (cd "$tmp/run" && "$bin/quillmask" -i demo.gds -s TOP -c "$root/usr/share/quillmask/demo.layers.config" \
    >echo.txt 2>messages.txt) || problem "quillmask failed: $(cat "$tmp/run/messages.txt")"
  for f in result.txt result.ps result.pov result.plt; do
    [ -s "$tmp/run/$f" ] || problem "quillmask wrote no $f"
  done
  head -c 4 "$tmp/run/result.ps" | grep -q '^%!PS' || problem "result.ps is not PostScript"
  "$bin/plot2svg" "$tmp/run/result.plt" "$tmp/run/plot.svg" || problem "plot2svg failed"
  grep -q '<svg' "$tmp/run/plot.svg" || problem "plot2svg wrote no SVG"
else
  problem "make_example failed"
fi

# The packaged Python module imports in the Debian python3.
if [ -n "$module" ] && [ -x /usr/bin/python3 ]; then
  PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c 'import quillmask; quillmask.Library' \
    >"$tmp/py.log" 2>&1 || problem "the packaged Python module does not import: $(cat "$tmp/py.log")"
fi

# cmake --install lays out the same files under a prefix.
if cmake --install "$build" --prefix "$tmp/inst" >"$tmp/install.log" 2>&1; then
  (cd "$tmp/inst" && find . -type f | sed 's|^\./||' | sort) >"$tmp/inst-files"
  { sed 's|^usr/||' "$tmp/want-files"
    [ -z "$module" ] || moduleFiles "$(cd "$tmp/inst" && ls -d lib/python3*/site-packages)"
  } | sort | diff - "$tmp/inst-files" >"$tmp/inst.diff" ||
    problem "cmake --install laid out (want, got):
$(cat "$tmp/inst.diff")"
  [ "$("$tmp/inst/bin/quillmask" --version)" = "quillmask $version" ] || problem "the installed quillmask does not run"
else
  problem "cmake --install failed: $(cat "$tmp/install.log")"
fi
exit $fail
