#!/bin/bash
# A man page renders without a warning, and says what its program says: every
# long option of PROGRAM --help, and the version of PROGRAM --version.
#
#   man_page_test.sh PAGE PROGRAM
set -euo pipefail
page=$1 program=$2

fail() { echo "man page test: $page: $*" >&2; exit 1; }

# groff's own check (every warning), then man's, which adds its preprocessors.
warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
  fail "man failed: $warnings"
[ -z "$warnings" ] || fail "man warns: $warnings"

# The rendered text, without overstrikes, on lines too long to be broken.
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)

name=$(basename "$program")
grep -q "^ *$name - " <<<"$text" || fail "no NAME line for $name"
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option\\b" <<<"$text" || fail "no $option, which $program --help lists"
done
version=$("$program" --version | awk '{ print $2 }')
[ -n "$version" ] || fail "$program --version gave no version"
grep -q "kel_Transform $version[[:space:]]" <<<"$text" || fail "not of version $version"
echo "man page test: $page: passed"
