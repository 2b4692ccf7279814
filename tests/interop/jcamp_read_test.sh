#!/bin/sh
# result.jdx read back by jcampconverter must give exactly the peaks vistra wrote.
# Usage: jcamp_read_test.sh VISTRA SOURCE_DIR small|heavy
set -u
vistra=$1
src=$2
case=$3
. "$src/tests/interop/common.sh"
require node command -v node
require "jcampconverter (npm ci --prefix tests/interop)" test -d "$src/tests/interop/node_modules/jcampconverter"
make_scratch
write_case "$case"
run_vistra "$vistra"
jdx=$scratch/work/result.jdx
[ -f "$jdx" ] || fail "no result.jdx"

read_back=$(node "$src/tests/interop/jcamp_peaks.mjs" "$jdx") || fail "jcampconverter could not read result.jdx"
# The peak lines as written: mass in columns 1-12, percent in 13-20.
written=$(awk '/^##PEAK TABLE/ { on = 1; next } /^##END/ { on = 0 }
    on { x = x sep (substr($0, 1, 12) + 0); y = y sep (substr($0, 13, 8) + 0); sep = "," }
    /^##NPOINTS=/ { np = substr($0, 11) + 0 }
    END { if (split(x, parts, ",") != np && x != "") exit 1; printf "{\"x\":[%s],\"y\":[%s]}\n", x, y }' "$jdx") \
    || fail "NPOINTS differs from the number of peak lines"
[ "$written" != '{"x":[],"y":[]}' ] || fail "result.jdx holds no peak"
[ "$read_back" = "$written" ] || { cat "$jdx"; fail "read back $read_back, written $written"; }
echo "PASS: jcampconverter read $written ($case)"
