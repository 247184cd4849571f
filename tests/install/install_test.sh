#!/bin/bash
# Installs the build into a scratch prefix and uses the installed tree as the
# README tells a new user to:
#   - the installed headers are the public ones, with no piece of the stand-in
#     host (no host/ folder), and each compiles on its own;
#   - the README's C++ example, built through find_package and through
#     pkg-config, prints the output the README shows;
#   - the README's script runs through the installed kelhost, and its result is
#     read back through the installed Lua module under a stock lua5.1;
#   - the pkg-config file gives no rpath, the host's libraries are in the
#     package's private folder, the man pages are installed, and the installed
#     kelhost and kelcancel give the project's version;
#   - a DESTDIR staging under another prefix holds the same tree and runs from
#     where it was staged, also without the development files (as a runtime
#     package has it).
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
for name in engines.cpp engines.out CMakeLists.txt build-with-pkg-config.sh thumbnail.lua \
            mirror.lua; do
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
         include/kel_Transform/Source/Include/OutputStuff.h \
         include/kel_Transform/transform/Version.h \
         share/man/man1/kelhost.1 share/man/man1/kelcancel.1; do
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

# The stand-in host's libraries are in the private folder, not in the public one.
for f in libkel_bitmap.so libkel_log.so; do
  [ -e "$prefix/$libdir/kel_Transform/$f" ] || fail "$f not in $libdir/kel_Transform"
  [ ! -e "$prefix/$libdir/$f" ] || fail "$f in the public $libdir"
done

# No rpath reaches a consumer through pkg-config.
pcflags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs kel_Transform)
[ -n "$pcflags" ] || fail "pkg-config gives nothing"
! grep -qi rpath <<<"$pcflags" || fail "pkg-config gives an rpath: $pcflags"
! grep -qi rpath "$prefix/$libdir/pkgconfig/kel_Transform.pc" || fail "rpath in kel_Transform.pc"

# The installed programs know their version; it is the package's.
version=$(sed -n 's/^Version: *//p' "$prefix/$libdir/pkgconfig/kel_Transform.pc")
for program in kelhost kelcancel; do
  [ "$("$prefix/bin/$program" --version)" = "$program $version" ] ||
    fail "$program --version is not '$program $version'"
  grep -q "kel_Transform $version" "$prefix/share/man/man1/$program.1" ||
    fail "man page of $program is not of version $version"
done
grep -q "KEL_TRANSFORM_VERSION \"$version\"" \
  "$prefix/include/kel_Transform/transform/Version.h" || fail "Version.h is not of $version"

# The programs built below have no rpath: the scratch prefix is named at run time.
export LD_LIBRARY_PATH=$prefix/$libdir

# C++ through find_package.
cd "$work/example"
cmake -S . -B cmake-build -DCMAKE_PREFIX_PATH="$prefix" > cmake.log || { cat cmake.log; fail "configure"; }
cmake --build cmake-build > cmake-build.log || { cat cmake-build.log; fail "find_package build"; }
./cmake-build/engines > cmake.out
diff -u engines.out cmake.out || fail "find_package program printed other output"

# Without Lua 5.1 the package is not found, and the message says why.
if PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH= cmake -S . -B no-lua \
     -DCMAKE_PREFIX_PATH="$prefix" > no-lua.log 2>&1; then
  fail "configured without Lua 5.1"
fi
grep -q "needs Lua 5.1" no-lua.log || { cat no-lua.log; fail "no reason given without Lua 5.1"; }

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
unset LD_LIBRARY_PATH  # the installed programs and the module find their own libraries
run_script "$prefix/bin/kelhost" "$prefix/$libdir/lua/5.1" "$prefix/$libdir/libkel_Transform.so.1"

# The README's lua5.1 script, from another folder, with the installed module
# and plug-in; a plug-in that cannot be loaded is named with the reason.
mkdir -p "$work/elsewhere"
(
  cd "$work/elsewhere"
  cpath="package.cpath='$prefix/$libdir/lua/5.1/?.so;'..package.cpath"
  "$lua" -e "$cpath" "$work/example/mirror.lua" "$prefix/$libdir/libkel_Transform.so.1" \
    "$source/examples/data/astronaut.png" mirrored.png > mirror.out 2>&1 ||
    { cat mirror.out; fail "mirror.lua"; }
  grep -qx "HorizontalFlip:OK" mirror.out || { cat mirror.out; fail "mirror.lua output"; }
  [ -s mirrored.png ] || fail "mirror.lua wrote no image"
  if "$lua" -e "$cpath" "$work/example/mirror.lua" "$work/no-such-plugin.so" \
       "$source/examples/data/astronaut.png" mirrored.png > missing.out 2>&1; then
    fail "mirror.lua ran without its plug-in"
  fi
  grep -q "cannot load the plug-in: $work/no-such-plugin.so" missing.out ||
    { cat missing.out; fail "mirror.lua does not say why the plug-in did not load"; }
)

# A staged install runs from where it was staged.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/kel > "$work/stage.log"
staged=$work/stage/opt/kel
[ -e "$staged/$libdir/pkgconfig/kel_Transform.pc" ] || fail "staged tree has no pkg-config file"
# Without the development files, as a runtime package: kelhost loads the
# versioned plug-in.
rm -r "$staged/include" "$staged/$libdir/pkgconfig" "$staged/$libdir/cmake" \
  "$staged/$libdir/libkel_Transform.so"
run_script "$staged/bin/kelhost" "$staged/$libdir/lua/5.1" "$staged/$libdir/libkel_Transform.so.1"
echo "install test: passed"
