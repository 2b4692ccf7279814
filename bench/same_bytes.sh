#!/usr/bin/env bash
# The restructuring check: two builds of vistra run on the same inputs under the same options
# must give the same bytes, in every output file, on standard output and standard error, and the
# same exit status, on one thread and on all of them.
#
#   bench/same_bytes.sh BASE_BUILD NEW_BUILD [--quick] [--keep]
#
# Each build directory holds vistra (and BASE_BUILD bench/vistra_gen, which makes the inputs).
# Inputs: the shipped example; the heavy file (101-atom parent, few distinct compositions); a
# CID file; the many-composition file (vistra_gen --variants); a larger many-composition file
# whose exact-mass listing is split over several threads; and the heavy file cut off inside a
# record, and a directory without a result file. Every input runs under every option set with its measured spectrum beside it and the
# Grace template in HOME; a few option sets also run without the measured spectrum and without
# the template. --quick leaves out the larger file. Prints one line per difference and a
# summary; exits 1 when anything differs.
set -euo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; }
quick=0 keep=0 builds=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quick) quick=1; shift ;;
        --keep) keep=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) builds+=("$(cd "$1" && pwd)"); shift ;;
    esac
done
[[ ${#builds[@]} == 2 ]] || { usage >&2; exit 2; }
base=${builds[0]} new=${builds[1]}
repo=$(cd "$(dirname "$0")/.." && pwd)
gen=$base/bench/vistra_gen
for exe in "$base/vistra" "$new/vistra" "$gen"; do
    [[ -x "$exe" ]] || { echo "same_bytes.sh: $exe not found" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vistra_same_bytes.XXXXXX")
if [[ $keep == 0 ]]; then trap 'rm -rf "$tmp"' EXIT; fi

# Inputs: one directory each, holding the result file and exp.dat.
mkdir -p "$tmp/in" "$tmp/home" "$tmp/nohome"
cp "$repo/examples/mass_raw.agr" "$tmp/home/.mass_raw.agr"
mkdir -p "$tmp/in/example"
cp "$repo/examples/zurak.res" "$repo/examples/exp.dat" "$tmp/in/example/"
make_input() {   # name, result file name, vistra_gen options
    local name=$1 res=$2
    shift 2
    mkdir -p "$tmp/in/$name"
    "$gen" "$@" --out "$tmp/in/$name/$res" --exp "$tmp/in/$name/exp.dat" >/dev/null
}
make_input heavy zurak.res --trajectories 2500 --records-per-trj 4 --parent C40H46N6O5S2ClBr --seed 11
make_input cid zurak_cid.res --trajectories 800 --records-per-trj 5 --parent C22H28N4O3S --seed 5 --cid
make_input many zurak.res --trajectories 1500 --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 11 --variants
inputs="example heavy cid many"
if [[ $quick == 0 ]]; then
    make_input big zurak.res --trajectories 20000 --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 3 --variants
    inputs+=" big"
fi
mkdir -p "$tmp/in/cut"
head -c 300007 "$tmp/in/heavy/zurak.res" >"$tmp/in/cut/zurak.res"
cp "$tmp/in/heavy/exp.dat" "$tmp/in/cut/"
inputs+=" cut"
mkdir -p "$tmp/in/none"   # no result file: the run stops with its message
cp "$tmp/in/heavy/exp.dat" "$tmp/in/none/"
inputs+=" none"

option_sets=("" "-a" "-i" "-p" "-s 2" "-t 0.5" "-w 0.3 -s 3" "-m 50" "-a -i -p" "-p -t 0.01 -m 200")
# The sets that also run without exp.dat and without the Grace template.
bare_sets=("" "-p" "-i" "-w 0.3 -s 3")

# One run of build $1 in a fresh copy of input $2: its files, stdout, stderr and status in $3.
run_one() {   # build, input, out dir, threads, exp (yes/no), home dir, options...
    local build=$1 input=$2 out=$3 threads=$4 exp=$5 home=$6
    shift 6
    mkdir -p "$out"
    cp "$tmp/in/$input"/*.res "$out/" 2>/dev/null || true
    [[ $exp == yes ]] && cp "$tmp/in/$input/exp.dat" "$out/"
    local -a env=(env -u VISTRA_THREADS VISTRA_SEED=20261221 HOME="$home")
    [[ $threads != all ]] && env+=(VISTRA_THREADS="$threads")
    local status=0
    # shellcheck disable=SC2068
    (cd "$out" && "${env[@]}" "$build/vistra" $@ >"$out.stdout" 2>"$out.stderr") || status=$?
    echo "$status" >"$out.status"
}

cases=0 differ=0
check() {   # input, threads, exp, home, options
    local input=$1 threads=$2 exp=$3 home=$4 opts=$5
    local id="$input threads=$threads exp.dat=$exp home=$(basename "$home") options='$opts'"
    local dir=$tmp/run/$cases
    run_one "$base" "$input" "$dir/base" "$threads" "$exp" "$home" $opts
    run_one "$new" "$input" "$dir/new" "$threads" "$exp" "$home" $opts
    cases=$((cases + 1))
    local d
    if ! d=$(diff -r "$dir/base" "$dir/new" 2>&1 | head -n 3) || [[ -n "$d" ]] ||
        ! cmp -s "$dir/base.stdout" "$dir/new.stdout" || ! cmp -s "$dir/base.stderr" "$dir/new.stderr" ||
        ! cmp -s "$dir/base.status" "$dir/new.status"; then
        differ=$((differ + 1))
        echo "DIFFER: $id"
        [[ -n "$d" ]] && echo "$d" | sed 's/^/    /'
        for s in stdout stderr status; do
            cmp -s "$dir/base.$s" "$dir/new.$s" || echo "    $s differs"
        done
    fi
    [[ $keep == 1 ]] || rm -rf "$dir" "$dir".*
}

for input in $inputs; do
    for threads in 1 all; do
        for opts in "${option_sets[@]}"; do check "$input" "$threads" yes "$tmp/home" "$opts"; done
        for opts in "${bare_sets[@]}"; do
            check "$input" "$threads" no "$tmp/home" "$opts"
            check "$input" "$threads" yes "$tmp/nohome" "$opts"
            check "$input" "$threads" no "$tmp/nohome" "$opts"
        done
    done
done

echo "same_bytes: $base/vistra against $new/vistra: $cases cases, $differ differing"
[[ $keep == 1 ]] && echo "  kept: $tmp"
[[ $differ == 0 ]]
