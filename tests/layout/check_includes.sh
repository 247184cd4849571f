#!/bin/bash
# The include rules of the tree:
#   - Source/Include/ and transform/ declare what the plug-in uses of the host and
#     include nothing from host/ (the stand-in host implements those declarations);
#   - imaging/ includes nothing of the project outside imaging/ (Highway's own
#     headers, included as "hwy/...", are not the project's).
#
#   check_includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"

status=0
# Prints each quoted include of the files under FOLDER whose path matches PATTERN.
offending() {  # FOLDER PATTERN
  grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$2" "$1" || true
}

found=$(offending Source/Include 'host/'; offending transform 'host/')
if [ -n "$found" ]; then
  echo "Source/Include/ and transform/ must not include host/:" >&2
  echo "$found" >&2
  status=1
fi

found=$(offending imaging '(\.\./|[^"]*/)' | grep -vE '"(imaging|hwy)/' || true)
if [ -n "$found" ]; then
  echo "imaging/ must include nothing of the project outside imaging/:" >&2
  echo "$found" >&2
  status=1
fi

[ $status -eq 0 ] && echo "include rules: kept"
exit $status
