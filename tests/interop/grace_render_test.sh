#!/bin/sh
# mass.agr made from the shipped template must load and render in the real Grace without a word
# of complaint, with the theoretical points in set s1, the measured bars in s2 and the plot
# range vistra wrote.
# Usage: grace_render_test.sh VISTRA SOURCE_DIR small|heavy
set -u
vistra=$1
src=$2
case=$3
. "$src/tests/interop/common.sh"
require gracebat command -v gracebat
make_scratch
cp "$src/examples/mass_raw.agr" "$scratch/home/.mass_raw.agr"
write_case "$case"
run_vistra "$vistra"
work=$scratch/work
[ -f "$work/mass.agr" ] || fail "no mass.agr"

case $case in
small) world='@    world 10, -105, 95, 100' ;;
heavy) world='@    world 10, -105, 1007, 100' ;;   # 1007 does not fit 3 columns
esac

cd "$work" || fail "no working directory"
gracebat -hardcopy -hdevice PNG -printfile plot.png mass.agr > grace.out 2>&1
status=$?
[ "$status" -eq 0 ] || { cat grace.out; fail "gracebat exited with $status"; }
[ ! -s grace.out ] || { cat grace.out; fail "gracebat complained"; }
[ "$(od -An -tx1 -N4 plot.png | tr -d ' \n')" = 89504e47 ] || fail "plot.png is not a PNG"

# The points vistra wrote after the 410 header lines, set by set ("&" ends a set).
awk 'NR > 410 && $1 == "&" { n++; next } NR > 410 && $1 !~ /^@/ { print > ("written" n ".dat") }' \
    n=1 mass.agr
[ -f written1.dat ] || fail "no theoretical point in mass.agr"
[ "$case" != small ] || [ -f written2.dat ] || fail "no measured set in mass.agr"

# What Grace itself read: the sets written out and the project saved again.
printf 'WRITE G0.S1 FILE "s1.dat"\n' > dump.bat
[ ! -f written2.dat ] || printf 'WRITE G0.S2 FILE "s2.dat"\n' >> dump.bat
gracebat -nosafe -noprint mass.agr -batch dump.bat -saveall resaved.agr > grace.out 2>&1
status=$?
[ "$status" -eq 0 ] && [ ! -s grace.out ] || { cat grace.out; fail "gracebat could not re-read"; }
grep -qxF "$world" resaved.agr || { grep world resaved.agr; fail "Grace read another world"; }

same_points() {   # same_points A B: equal numbers to 1e-6 relative
    awk 'NF == 0 { next }
         NR == FNR { n++; x[n] = $1; y[n] = $2; next }
         { m++; if (m > n) exit 1
           for (k = 1; k <= 2; k++) { a = (k == 1 ? x[m] : y[m]); b = $k
             d = a - b; if (d < 0) d = -d; s = (a < 0 ? -a : a)
             if (d > 1e-6 * s + 1e-9) exit 1 } }
         END { if (m != n) exit 1 }' "$1" "$2"
}
same_points written1.dat s1.dat || { cat written1.dat s1.dat; fail "set s1 differs"; }
if [ -f written2.dat ]; then
    same_points written2.dat s2.dat || { cat written2.dat s2.dat; fail "set s2 differs"; }
    awk '$2 >= 0 { exit 1 }' s2.dat || fail "measured bars are not negative"
fi
echo "PASS: Grace rendered mass.agr ($case)"
