#!/bin/sh
# Every output byte is the same for every thread count: the example, a heavy file (a 101-atom
# parent) and a many-composition file (hydrogen shifts and small neutral variants), each with no
# option, -a, -i, -s 2 and -m 50, run with VISTRA_THREADS=1, 2 and the machine's count.
#   threads_test.sh VISTRA VISTRA_GEN SOURCE_DIR [SMALL]
# SMALL (any value) uses smaller generated files, for slow builds such as ThreadSanitizer's.
set -eu
vistra=$1 gen=$2 src=$3 small=${4:-}
. "$src/tests/scripts/common.sh"

all=$(nproc 2>/dev/null || echo 4)
trj_heavy=1200 trj_many=1500
[ -n "$small" ] && trj_heavy=150 trj_many=200
mkdir -p "$scratch/in/example" "$scratch/in/heavy" "$scratch/in/many" "$scratch/home"
cp "$src/examples/zurak.res" "$src/examples/exp.dat" "$scratch/in/example/"
"$gen" --trajectories $trj_heavy --records-per-trj 4 --parent C40H46N6O5S2ClBr --seed 11 \
    --out "$scratch/in/heavy/zurak.res" --exp "$scratch/in/heavy/exp.dat" > /dev/null
"$gen" --trajectories $trj_many --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 11 --variants \
    --out "$scratch/in/many/zurak.res" --exp "$scratch/in/many/exp.dat" > /dev/null
cp "$src/examples/mass_raw.agr" "$scratch/home/.mass_raw.agr"
export HOME="$scratch/home"

for input in example heavy many; do
    for opts in "" "-a" "-i" "-s 2" "-m 50 --export=mzML+integer"; do
        name=$input$(echo "$opts" | tr -d ' ')
        for t in 1 2 "$all"; do
            d=$scratch/out/$name/$t
            mkdir -p "$d"
            cp "$scratch/in/$input/"* "$d/"
            # shellcheck disable=SC2086 # the options are words
            (cd "$d" && VISTRA_THREADS=$t "$vistra" $opts > stdout.txt 2> stderr.txt) ||
                fail "$name with $t threads: exit status $?: $(cat "$d/stderr.txt")"
            [ -s "$d/result.jdx" ] || fail "$name with $t threads: no result.jdx"
        done
        for t in 2 "$all"; do
            diff -r "$scratch/out/$name/1" "$scratch/out/$name/$t" > /dev/null ||
                fail "$name: $t threads differ from one thread"
        done
    done
done
# The inputs must tell the options apart, or the comparison shows little.
! cmp -s "$scratch/out/many/1/formula.txt" "$scratch/out/many-a/1/formula.txt" || fail "-a changed nothing"
! cmp -s "$scratch/out/heavy/1/result.jdx" "$scratch/out/heavy-s2/1/result.jdx" || fail "-s 2 changed nothing"
echo "same outputs for 1, 2 and $all threads"
