#!/usr/bin/env bash
# Whole runs of two builds of vistra side by side, interleaved run by run so that a change in the
# machine's load falls on both: the heavy and the many-composition files of whole_run.sh and a
# larger many-composition file (20000 trajectories), each with exp.dat and the Grace template,
# on 1 thread and on all of them. Prints per file and thread count the minimum and median wall
# time of each build, the ratio of the medians (NEW / BASE) and the largest peak resident memory.
#
#   bench/side_by_side.sh BASE_BUILD NEW_BUILD [--reps N] [--threads "1 all"] [--files "heavy many big"]
#
# Each build directory holds vistra; BASE_BUILD also bench/vistra_gen. REPS defaults to 7.
set -euo pipefail

reps=7 threads="1 all" files="heavy many big" builds=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --reps) reps=$2; shift 2 ;;
        --threads) threads=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) builds+=("$(cd "$1" && pwd)"); shift ;;
    esac
done
[[ ${#builds[@]} == 2 ]] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || { echo "side_by_side.sh: --reps needs a positive integer" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
gen=${builds[0]}/bench/vistra_gen
for exe in "${builds[0]}/vistra" "${builds[1]}/vistra" "$gen"; do
    [[ -x "$exe" ]] || { echo "side_by_side.sh: $exe not found" >&2; exit 1; }
done
/usr/bin/time -f '%M' true >/dev/null 2>&1 || { echo "side_by_side.sh: needs GNU time" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vistra_side_by_side.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
cp "$repo/examples/mass_raw.agr" "$tmp/home/.mass_raw.agr"
declare -A gen_args
gen_args[heavy]="--trajectories 2500 --records-per-trj 4 --parent C40H46N6O5S2ClBr --seed 11"
gen_args[many]="--trajectories 1500 --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 11 --variants"
gen_args[big]="--trajectories 20000 --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 3 --variants"
for f in $files; do
    [[ -n "${gen_args[$f]:-}" ]] || { echo "side_by_side.sh: no file '$f' (heavy, many, big)" >&2; exit 2; }
    for b in base new; do
        mkdir -p "$tmp/$f/$b"
        # shellcheck disable=SC2086
        "$gen" ${gen_args[$f]} --out "$tmp/$f/$b/zurak.res" --exp "$tmp/$f/$b/exp.dat" >/dev/null
    done
done

results=$tmp/results.txt
: >"$results"
for ((r = 1; r <= reps; r++)); do
    for f in $files; do
        for t in $threads; do
            for b in base new; do
                exe=${builds[0]}/vistra
                [[ $b == new ]] && exe=${builds[1]}/vistra
                env=(env -u VISTRA_THREADS -u VISTRA_TIMES HOME="$tmp/home")
                [[ $t != all ]] && env+=(VISTRA_THREADS="$t")
                start=$(date +%s.%N)
                (cd "$tmp/$f/$b" && "${env[@]}" /usr/bin/time -f '%M' -o "$tmp/rss.txt" "$exe" >/dev/null)
                end=$(date +%s.%N)
                echo "$f $t $b $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -n 1 "$tmp/rss.txt")" >>"$results"
            done
        done
    done
done

echo "side by side: BASE ${builds[0]}/vistra, NEW ${builds[1]}/vistra; $reps runs each, interleaved; $(nproc) hardware threads"
printf '  %-6s %-7s %10s %10s %10s %10s %8s %11s %11s\n' file threads "base min" "base med" "new min" "new med" "new/base" "base RSS kB" "new RSS kB"
for f in $files; do
    for t in $threads; do
        awk -v f="$f" -v t="$t" '
            function median(a, n,   i, j, x) {
                for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
                return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            }
            $1 == f && $2 == t && $3 == "base" { nb++; wb[nb] = $4; if ($5 > rb) rb = $5 }
            $1 == f && $2 == t && $3 == "new"  { nn++; wn[nn] = $4; if ($5 > rn) rn = $5 }
            END {
                mb = median(wb, nb); mn = median(wn, nn)
                minb = wb[1]; for (i = 2; i <= nb; i++) if (wb[i] < minb) minb = wb[i]
                minn = wn[1]; for (i = 2; i <= nn; i++) if (wn[i] < minn) minn = wn[i]
                printf "  %-6s %-7s %9.3fs %9.3fs %9.3fs %9.3fs %8.3f %11d %11d\n", f, t, minb, mb, minn, mn, mn / mb, rb, rn
            }' "$results"
    done
done
