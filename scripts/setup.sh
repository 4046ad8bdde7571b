#!/usr/bin/env bash
# Installs what is missing, with apt-get:
#   bash scripts/setup.sh build   compilers, cmake and the libraries: enough to build and run quillmask and its tools
#   bash scripts/setup.sh bench   the same, Google Benchmark and the reference reader the
#                                 read benchmarks compare with (klayout)
#   bash scripts/setup.sh         everything the tests, the benchmarks, the fuzz targets and
#                                 the Debian package (cpack -G DEB) need
set -euo pipefail
mode=${1:-all}
case $mode in
  build|bench|all) ;;
  *) echo "usage: scripts/setup.sh [build|bench|all]" >&2; exit 1 ;;
esac
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
# Building needs zlib (compressed input) and pugixml (layergen reads
# layer-properties files).
[ -e /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -e /usr/include/pugixml.hpp ] || need+=(libpugixml-dev)
# The PNG picture: libpng encodes it, FreeType draws its texts in Nimbus Sans
# (Helvetica's metrics, as the page).
[ -e /usr/include/png.h ] || need+=(libpng-dev)
[ -e /usr/include/freetype2/ft2build.h ] || need+=(libfreetype-dev)
[ -e /usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf ] || need+=(fonts-urw-base35)
# The 3-D model: the GLU tessellator triangulates, nlohmann-json escapes.
[ -e /usr/include/GL/glu.h ] || need+=(libglu1-mesa-dev)
[ -e /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# The interactive view packs its data with libdeflate (found by
# pkg-config), encodes it and its policy's digests in base64; its script is
# bundled from its modules by esbuild.
[ -e /usr/include/openssl/evp.h ] || need+=(libssl-dev)
[ -e /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v esbuild >/dev/null || need+=(esbuild)
if [ "$mode" != build ]; then
  [ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
fi
if [ "$mode" = bench ]; then
  # Only the benchmarks use it: they time its load of the same library.
  command -v klayout >/dev/null || need+=(klayout)
fi
if [ "$mode" = all ]; then
  command -v clang++ >/dev/null || need+=(clang)
  [ -e /usr/lib/x86_64-linux-gnu/libclang_rt.fuzzer-x86_64.a ] || ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
  [ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  command -v gs >/dev/null || need+=(ghostscript)
  command -v povray >/dev/null || need+=(povray)
  command -v chromium >/dev/null || need+=(chromium)
  # The tests of the installation: the manual pages rendered without
  # warnings, and the Debian package with its dependencies found by
  # dpkg-shlibdeps.
  command -v groff >/dev/null || need+=(groff-base)
  command -v man >/dev/null || need+=(man-db)
  command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
  # The browser tests run on Node with their development packages.
  command -v node >/dev/null || need+=(nodejs)
  command -v npm >/dev/null || need+=(npm)
  # The Python module: built with pybind11 by setuptools into a virtual
  # environment of the Debian python3, tested with pytest against gdspy
  # (a library built in memory), nbclient and nbconvert (notebooks) and
  # NumPy and Pillow (pixels).
  py=/usr/bin/python3
  [ -x "$py" ] || need+=(python3)
  [ -e /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
  [ -x "$py" ] && "$py" - <<'PYEOF' || need+=(python3-venv python3-setuptools python3-pybind11 python3-pytest python3-gdspy python3-nbclient python3-ipykernel python3-nbconvert python3-numpy python3-pil)
import ensurepip, setuptools, pybind11, pytest, gdspy, nbclient, ipykernel, nbconvert, numpy, PIL
PYEOF
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ "$mode" = all ]; then
  # The browser tests' packages (Chromium's driver, the glTF validator,
  # three.js), at the versions the lock file names.
  js="$(cd "$(dirname "$0")/.." && pwd)/tests/js"
  if [ ! -d "$js/node_modules" ] || [ "$js/package-lock.json" -nt "$js/node_modules/.package-lock.json" ]; then
    (cd "$js" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
