#!/bin/sh
# result.svg must be well-formed XML (xmllint), render without complaint (rsvg-convert), and show
# one stick up per theory peak and one stick down per measured peak, its labels apart.
# Usage: svg_render_test.sh VISTRA SOURCE_DIR CASE
set -u
vistra=$1
src=$2
case=$3
. "$src/tests/interop/common.sh"
. "$src/tests/interop/library_cases.sh"
require "xmllint (libxml2-utils)" command -v xmllint
require "rsvg-convert (librsvg2-bin)" command -v rsvg-convert
require node command -v node
make_scratch
write_library_case "$case"
run_library_case "$vistra"
work=$scratch/work
[ -f "$work/result.svg" ] || fail "no result.svg"

xmllint --noout "$work/result.svg" > "$scratch/xmllint.out" 2>&1 \
    || { cat "$scratch/xmllint.out"; fail "xmllint refused result.svg"; }
[ ! -s "$scratch/xmllint.out" ] || { cat "$scratch/xmllint.out"; fail "xmllint complained"; }
rsvg-convert -o "$scratch/plot.png" "$work/result.svg" > "$scratch/rsvg.out" 2>&1 \
    || { cat "$scratch/rsvg.out"; fail "rsvg-convert could not render result.svg"; }
[ ! -s "$scratch/rsvg.out" ] || { cat "$scratch/rsvg.out"; fail "rsvg-convert complained"; }

# The peaks the plot must show, from the other files: the theory peaks of result.jdx from the
# lower mass limit up, and the measured peaks of exp.dat (or the file the case converted) there
# with an intensity above 0.
theory=$(awk -v mz_min="$mz_min" '/^##PEAK TABLE/ { on = 1; next } /^##END/ { on = 0 }
    on && substr($0, 1, 12) + 0 >= mz_min { n++ } END { print n + 0 }' "$work/result.jdx")
measured=0
if [ -f "$measured_dat" ]; then
    measured=$(awk -v mz_min="$mz_min" '/^##PEAK TABLE/ { on = 1; next } /^##END/ { exit }
        on { gsub(/,/, " "); for (i = 1; i < NF; i += 2) if ($i + 0 >= mz_min && $(i + 1) + 0 > 0) n++ }
        END { print n + 0 }' "$measured_dat")
fi
node "$src/tests/interop/svg_check.mjs" "$work/result.svg" "$scratch/plot.png" "$theory" "$measured" \
    > "$scratch/check.out" 2>&1 || { cat "$scratch/check.out"; fail "result.svg has the wrong structure"; }
echo "PASS: $(cat "$scratch/check.out") ($case)"
