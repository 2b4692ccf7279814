#!/bin/sh
# Makes examples/mass_raw.agr, the Grace template that vistra copies into mass.agr, with the real
# Grace: a graph with the theoretical set s1 and the experimental set s2 as bar sets, the axis
# labels and the lines vistra fits to each spectrum (world, major ticks, s1/s2 bar widths).
# vistra copies exactly the first 410 lines and appends the theoretical points after them, so
# the header is padded with comment lines until "@target G0.S1" / "@type bar" are lines 409/410.
# Usage: tests/interop/make_grace_template.sh [OUTPUT]   (default: examples/mass_raw.agr)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../examples/mass_raw.agr}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/make.bat" <<'BAT'
WITH G0
G0.S1 POINT 10, 0
G0.S2 POINT 10, 0
S1 TYPE BAR
S2 TYPE BAR
WORLD XMIN 10
WORLD XMAX 305
WORLD YMIN -105
WORLD YMAX 100
XAXIS LABEL "m/z"
YAXIS LABEL "relative intensity"
XAXIS TICK MAJOR 20
YAXIS TICK MAJOR 20
S1 SYMBOL SIZE 0.16
S2 SYMBOL SIZE 0.16
S1 SYMBOL COLOR 4
S1 SYMBOL FILL COLOR 4
S1 SYMBOL FILL PATTERN 1
S1 LINE COLOR 4
S1 LINE TYPE 0
S2 SYMBOL COLOR 2
S2 SYMBOL FILL COLOR 2
S2 SYMBOL FILL PATTERN 1
S2 LINE COLOR 2
S2 LINE TYPE 0
S1 LEGEND "theoretical"
S2 LEGEND "experimental"
S1 COMMENT "theoretical spectrum"
S2 COMMENT "experimental spectrum"
LEGEND ON
SAVEALL "project.agr"
BAT

(cd "$tmp" && gracebat -nosafe -noprint -batch make.bat)

# Line of "@type" right after the first "@target": the last header line.
last=$(awk '/^@target G0\.S1$/ { t = NR } t && NR == t + 1 && /^@type / { print NR; exit }' "$tmp/project.agr")
[ -n "$last" ] || { echo "no @target G0.S1 / @type line in the Grace project" >&2; exit 1; }
pad=$((410 - last))
[ "$pad" -ge 0 ] || { echo "Grace header has $last lines, more than 410" >&2; exit 1; }

# Grace writes every setting, defaults included; the special-tick type of both axes is left at
# its default (none) by turning those two lines into comment lines, which keeps the line count.
sed -i 's/^@    [xy]axis  tick [a-z]* type none$/#/' "$tmp/project.agr"

{
    sed -n '1,2p' "$tmp/project.agr"
    i=0
    while [ "$i" -lt "$pad" ]; do echo "#"; i=$((i + 1)); done
    sed -n '3,$p' "$tmp/project.agr"
} > "$tmp/padded.agr"
mv "$tmp/padded.agr" "$out"
echo "wrote $out ($last header lines from Grace, $pad comment lines added)"
