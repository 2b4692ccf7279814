#!/bin/sh
# Many molecules at once: three generated molecule directories, run with GNU parallel as the
# README shows and as the tasks of the Slurm array script in examples/, must each end up with
# the same files, console log included, as a run of vistra in that directory alone; a run that
# used no fragment is found in its log as the README shows.
#   parallel_test.sh VISTRA VISTRA_GEN SOURCE_DIR
set -eu
vistra=$1 gen=$2 src=$3
. "$src/tests/scripts/common.sh"
require "GNU parallel (Debian parallel)" sh -c 'parallel --version 2>/dev/null | grep -q "GNU parallel"'

# Three molecules: EI with a measured spectrum, EI without one, CID with one.
in=$scratch/inputs
mkdir -p "$in/mol1" "$in/mol2" "$in/mol3" "$scratch/home" "$scratch/bin"
"$gen" --trajectories 200 --parent C12H15N2O2Cl --seed 1 --out "$in/mol1/zurak.res" \
    --exp "$in/mol1/exp.dat" > /dev/null
"$gen" --trajectories 150 --parent C8H10N4O2 --seed 2 --out "$in/mol2/zurak.res" > /dev/null
"$gen" --trajectories 120 --parent C9H8BrNO --seed 3 --cid --out "$in/mol3/zurak_cid.res" \
    --exp "$in/mol3/exp.dat" > /dev/null
cp "$src/examples/mass_raw.agr" "$scratch/home/.mass_raw.agr"
export HOME="$scratch/home"
# vistra on PATH, as an installed one would be
ln -s "$vistra" "$scratch/bin/vistra"
PATH="$scratch/bin:$PATH"
export PATH

for way in alone parallel slurm; do cp -R "$in" "$scratch/$way"; done

for d in mol1 mol2 mol3; do
    (cd "$scratch/alone/$d" && vistra > vistra.log 2>&1) || fail "vistra failed alone in $d"
    [ -s "$scratch/alone/$d/result.jdx" ] && [ -s "$scratch/alone/$d/mass.agr" ] ||
        fail "no result.jdx or mass.agr in $d"
done
# A mix-up of directories must show: the molecules give different spectra.
! cmp -s "$scratch/alone/mol1/result.jdx" "$scratch/alone/mol2/result.jdx" || fail "mol1 = mol2"
! cmp -s "$scratch/alone/mol2/result.jdx" "$scratch/alone/mol3/result.jdx" || fail "mol2 = mol3"

(cd "$scratch/parallel" && parallel -j 2 'cd {} && vistra > vistra.log 2>&1' ::: mol*/) ||
    fail "parallel reported failed jobs"
diff -r "$scratch/alone" "$scratch/parallel" || fail "the parallel runs differ from the lone ones"

# The Slurm script run as its array tasks would run it, one after the other.
(
    cd "$scratch/slurm"
    ls -d mol*/ > "$scratch/dirs.txt"
    for task in 1 2 3; do
        SLURM_ARRAY_TASK_ID=$task bash "$src/examples/vistra-array.sbatch" "$scratch/dirs.txt" ||
            fail "array task $task failed"
    done
) || exit 1
diff -r "$scratch/alone" "$scratch/slurm" || fail "the array tasks differ from the lone runs"

# The README's way to find the runs that need a look: a run that used no fragment still counts
# as a success for parallel, and its log holds a warning that grep finds.
mkdir -p "$scratch/look/good" "$scratch/look/empty"
cp "$in/mol1/zurak.res" "$scratch/look/good/"
: > "$scratch/look/empty/zurak.res"
(cd "$scratch/look" && parallel 'cd {} && vistra > vistra.log 2>&1' ::: */) ||
    fail "parallel reported a run without fragments as failed"
found=$(cd "$scratch/look" && grep -l 'vistra: warning' */vistra.log) || true
[ "$found" = "empty/vistra.log" ] || fail "grep found \"$found\", not empty/vistra.log alone"
echo "PASS"
