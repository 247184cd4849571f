#!/bin/bash
# Installs the build into a scratch prefix and uses the installed tree as the
# README tells a new user to:
#   - the installed headers are the public ones, with no piece of the stand-in
#     host (no host/ folder), and each compiles on its own;
#   - the README's C++ example, built through find_package and through
#     pkg-config, prints the output the README shows;
#   - the README's script runs through the installed kelhost, and its result is
#     read back through the installed Lua module under a stock lua5.1;
#   - a DESTDIR staging under another prefix holds the same tree and runs from
#     where it was staged.
#
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR LUA51
set -euo pipefail
build=$1 source=$2 work=$3 libdir=$4 lua=$5

fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/example"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

# The README's examples: each is the fenced block after its "<!-- file: NAME -->".
for name in engines.cpp engines.out CMakeLists.txt build-with-pkg-config.sh thumbnail.lua; do
  awk -v marker="<!-- file: $name -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$source/README.md" > "$work/example/$name"
  [ -s "$work/example/$name" ] || fail "README has no example $name"
done

# The plug-in carries its soname; the development link points at it.
soname=$(readelf -d "$prefix/$libdir/libkel_Transform.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libkel_Transform.so.1 ] || fail "soname is '$soname'"
for f in "$libdir/$soname" bin/kelhost bin/kelcancel "$libdir/lua/5.1/kelhost.so" \
         include/kel_Transform/imaging/ImageTransform.h \
         include/kel_Transform/Source/Include/OutputStuff.h; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done

# The public headers: the host's API is declared in transform/, nothing of host/
# is installed, and each header compiles with only the package's own flags.
include=$prefix/include/kel_Transform
for f in transform/BitmapLibrary.h transform/CommonLogger.h Source/Include/LBitmap.h; do
  [ -e "$include/$f" ] || fail "include/kel_Transform/$f not installed"
done
[ ! -e "$include/host" ] || fail "the installed include tree has a host/ folder"
header_flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags kel_Transform)
(cd "$include" && find . -name '*.h' | sort) | while read -r header; do
  echo "#include \"${header#./}\"" |
    c++ -std=c++17 -fsyntax-only $header_flags -x c++ - ||
    fail "installed header ${header#./} does not compile on its own"
done

# C++ through find_package.
cd "$work/example"
cmake -S . -B cmake-build -DCMAKE_PREFIX_PATH="$prefix" > cmake.log || { cat cmake.log; fail "configure"; }
cmake --build cmake-build > cmake-build.log || { cat cmake-build.log; fail "find_package build"; }
./cmake-build/engines > cmake.out
diff -u engines.out cmake.out || fail "find_package program printed other output"

# C++ through pkg-config, with the README's own command line.
rm -f engines
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" sh build-with-pkg-config.sh
./engines > pkg-config.out
diff -u engines.out pkg-config.out || fail "pkg-config program printed other output"

# The script through the installed kelhost, its result through the installed module.
run_script() {  # KELHOST MODULE_DIR PLUGIN
  rm -f small.png
  "$1" thumbnail.lua "$source/examples/data/astronaut.png" small.png > script.out
  grep -qx "Resize:OK" script.out && grep -qx "ToGray:OK" script.out &&
    grep -qx "small.png: 256x256 gray" script.out || { cat script.out; fail "$1: script output"; }
  "$lua" -e "package.cpath='$2/?.so;'..package.cpath" "$source/tests/install/check_thumbnail.lua" \
    "$3" small.png "$source/examples/data/astronaut.png" || fail "$2: module check"
}
run_script "$prefix/bin/kelhost" "$prefix/$libdir/lua/5.1" "$prefix/$libdir/libkel_Transform.so"

# A staged install runs from where it was staged.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/kel > "$work/stage.log"
staged=$work/stage/opt/kel
[ -e "$staged/$libdir/pkgconfig/kel_Transform.pc" ] || fail "staged tree has no pkg-config file"
run_script "$staged/bin/kelhost" "$staged/$libdir/lua/5.1" "$staged/$libdir/libkel_Transform.so"
echo "install test: passed"
