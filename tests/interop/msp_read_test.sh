#!/bin/sh
# result.msp read by a real MSP reader, OpenMS's MSPGenericFile (a small program compiled here)
# or the npm package msp-parser: the reader must find the name, the formula and every peak line
# as written, and the peaks must be those of result.jdx on the 999 scale.
# Usage: msp_read_test.sh VISTRA SOURCE_DIR openms|msp-parser CASE
set -u
vistra=$1
src=$2
reader=$3
case=$4
. "$src/tests/interop/common.sh"
. "$src/tests/interop/library_cases.sh"
case $reader in
openms)
    require "OpenMS (libopenms-dev)" dpkg -L libopenms-dev
    require "Qt5Core (qtbase5-dev) and pkg-config" pkg-config --exists Qt5Core
    require g++ command -v g++
    ;;
msp-parser)
    require node command -v node
    require "msp-parser (npm ci --prefix tests/interop)" test -d "$src/tests/interop/node_modules/msp-parser"
    ;;
*) fail "unknown reader $reader" ;;
esac
make_scratch
write_library_case "$case"
run_library_case "$vistra"
msp=$scratch/work/result.msp
jdx=$scratch/work/result.jdx
[ -f "$msp" ] || fail "no result.msp"

case $reader in
openms)
    # OpenMS's headers include <OpenMS/config.h> and its generated siblings, which the Debian
    # package keeps under its build path: link them where the include expects them.
    config=$(dpkg -L libopenms-dev | grep '/src/openms/config\.h$' | head -n 1)
    [ -n "$config" ] || fail "libopenms-dev has no config.h"
    mkdir -p "$scratch/inc/OpenMS"
    for h in "$(dirname "$config")"/*.h; do ln -s "$h" "$scratch/inc/OpenMS/"; done
    # -fPIC: Debian's Qt is built with reduced relocations and refuses code without it.
    # shellcheck disable=SC2046
    g++ -std=c++17 -fPIC -I"$scratch/inc" $(pkg-config --cflags Qt5Core) \
        "$src/tests/interop/msp_openms_read.cpp" -o "$scratch/msp_read" \
        -lOpenMS $(pkg-config --libs Qt5Core) > "$scratch/cc.out" 2>&1 \
        || { cat "$scratch/cc.out"; fail "cannot compile the OpenMS reader"; }
    "$scratch/msp_read" "$msp" "$scratch/read.txt" > "$scratch/reader.out" 2>&1 \
        || { cat "$scratch/reader.out"; fail "MSPGenericFile could not read result.msp"; }
    ;;
msp-parser)
    node "$src/tests/interop/msp_read.mjs" "$msp" > "$scratch/read.txt" 2> "$scratch/reader.out" \
        || { cat "$scratch/reader.out"; fail "msp-parser could not read result.msp"; }
    ;;
esac

# The record as written, in the reader's form; Num Peaks must count the peak lines.
awk '/^Name: / { name = substr($0, 7) }
     /^Formula: / { formula = substr($0, 10) }
     /^Num Peaks: / { np = substr($0, 12) + 0; on = 1; next }
     on { n++; peak[n] = $1 " " $2 }
     END { if (n + 0 != np) exit 1
           print "name " name; print "formula " formula; print "peaks " np
           for (i = 1; i <= n; i++) print peak[i] }' "$msp" > "$scratch/written.txt" \
    || { cat "$msp"; fail "Num Peaks differs from the number of peak lines"; }
cmp -s "$scratch/written.txt" "$scratch/read.txt" \
    || { diff "$scratch/written.txt" "$scratch/read.txt"; fail "$reader read another record"; }
[ "$(sed -n 1p "$scratch/read.txt")" = "name $expect_name" ] || fail "name: $(sed -n 1p "$scratch/read.txt")"
[ "$(sed -n 2p "$scratch/read.txt")" = "formula $expect_formula" ] || fail "formula: $(sed -n 2p "$scratch/read.txt")"

# Against result.jdx (whole percent, truncated): a peak of intensity I on the 999 scale has
# 100 x I / 999 percent, within half a step of the 999 scale; every peak of 1 % or more from the
# lower mass limit up is in the record.
awk -v mz_min="$mz_min" '
    FNR == NR { if (/^##PEAK TABLE/) { on = 1; next } if (/^##END/) on = 0
                if (on) { m = substr($0, 1, 12) + 0; pct[m] = substr($0, 13, 8) + 0 }; next }
    FNR > 3 { m = $1 + 0; i = $2 + 0; seen[m] = 1
              if (!(m in pct)) { print "m/z " m " is not in result.jdx"; bad = 1; next }
              lo = int(100 * (i - 0.5) / 999 - 1e-6); hi = int(100 * (i + 0.5) / 999 + 1e-6)
              if (pct[m] < lo || pct[m] > hi) { print "m/z " m ": " i " of 999, " pct[m] " %"; bad = 1 } }
    END { for (m in pct) if (m >= mz_min && pct[m] >= 1 && !(m in seen)) { print "m/z " m " (" pct[m] " %) missing"; bad = 1 }
          exit bad }' "$jdx" "$scratch/read.txt" || fail "result.msp and result.jdx disagree"
echo "PASS: $reader read $(sed -n 3p "$scratch/read.txt") of \"$expect_name\" ($case)"
