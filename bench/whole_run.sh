#!/usr/bin/env bash
# Whole runs of vistra on the two large generated result files, each with a measured spectrum
# beside it and the Grace template in HOME, so that every phase runs:
#   heavy  2500 trajectories, about 10400 records of a 101-atom parent (C40H46N6O5S2ClBr), few
#          distinct compositions;
#   many   1500 trajectories, about 6150 records of a 94-atom parent (C38H40N6O6S2ClBr) with
#          hydrogen shifts and varied neutrals (vistra_gen --variants): about a third of the
#          charged records are distinct compositions.
# Each file runs with VISTRA_THREADS=1, 2, 4, 8 and unset (all hardware threads), REPS times,
# all runs interleaved (repetition by repetition, file by file, thread count by thread count) so
# that a change in the machine's load spreads over all of them. Prints, per file and thread
# count, the wall time (minimum and median), user and system time (median) and the peak resident
# memory (largest), whether the output files are the same bytes for every thread count, and the
# run's key lines.
#
#   bench/whole_run.sh [BUILD_DIR] [--reps N] [--threads "1 2 4 8 all"] [--files "heavy many"] [--keep]
#
# BUILD_DIR is a Release build holding vistra and bench/vistra_gen (default: build-release
# beside this script's repository), e.g.
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release -j8
# REPS defaults to 3. --keep leaves the runs' directories (result files, console output) in place.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-release"
keep=0 reps=3 threads="1 2 4 8 all" files="heavy many"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --keep) keep=1; shift ;;
        --reps) reps=$2; shift 2 ;;
        --threads) threads=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) build=$(cd "$1" && pwd); shift ;;
    esac
done
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || { echo "whole_run.sh: --reps needs a positive integer" >&2; exit 2; }

vistra="$build/vistra"
gen="$build/bench/vistra_gen"
for exe in "$vistra" "$gen"; do
    [[ -x "$exe" ]] || { echo "whole_run.sh: $exe not found; build $build first" >&2; exit 1; }
done
btype=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[[ "$btype" == Release ]] || echo "whole_run.sh: warning: $build is a '$btype' build, not Release" >&2
gnu_time=0
/usr/bin/time -f '%M' true >/dev/null 2>&1 && gnu_time=1
hw=$(nproc)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vistra_whole_run.XXXXXX")
if [[ $keep == 0 ]]; then trap 'rm -rf "$tmp"' EXIT; fi
mkdir -p "$tmp/home"
[[ -f "$repo/examples/mass_raw.agr" ]] && cp "$repo/examples/mass_raw.agr" "$tmp/home/.mass_raw.agr"

declare -A gen_args describe
gen_args[heavy]="--trajectories 2500 --records-per-trj 4 --parent C40H46N6O5S2ClBr --seed 11"
gen_args[many]="--trajectories 1500 --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 11 --variants"
for f in $files; do
    [[ -n "${gen_args[$f]:-}" ]] || { echo "whole_run.sh: no file '$f' (heavy, many)" >&2; exit 2; }
    mkdir -p "$tmp/$f"
    # shellcheck disable=SC2086
    summary=$("$gen" ${gen_args[$f]} --out "$tmp/$f/zurak.res" --exp "$tmp/$f/exp.dat" |
              sed "s|$tmp/$f/||" | paste -sd ';' | sed 's/;\([^ ]\)/; \1/g')
    describe[$f]="$(wc -c < "$tmp/$f/zurak.res") bytes, vistra_gen ${gen_args[$f]}
         $summary"
done

# One run in the file's directory: "wall user sys rss status outputs-hash".
run_once() {   # file, threads
    local dir=$tmp/$1 t=$2 status=0 start end rss=0 user=- sys=-
    local -a env=(env -u VISTRA_THREADS HOME="$tmp/home")
    [[ $t != all ]] && env+=(VISTRA_THREADS="$t")
    cd "$dir"
    start=$(date +%s.%N)
    if [[ $gnu_time == 1 ]]; then
        "${env[@]}" /usr/bin/time -f '%U %S %M' -o "$tmp/time.txt" "$vistra" \
            >"$dir/stdout.txt" 2>"$dir/stderr.txt" || status=$?
        end=$(date +%s.%N)
        read -r user sys rss < <(tail -n 1 "$tmp/time.txt")
    else
        # no GNU time: the kernel's high-water mark, polled
        "${env[@]}" "$vistra" >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
        local pid=$! hwm
        while kill -0 "$pid" 2>/dev/null; do
            hwm=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || true)
            [[ -n "$hwm" && "$hwm" -gt "$rss" ]] && rss=$hwm
            sleep 0.01
        done
        wait "$pid" || status=$?
        end=$(date +%s.%N)
    fi
    local hash
    hash=$(find . -maxdepth 1 -type f ! -name zurak.res ! -name exp.dat ! -name stderr.txt -print0 |
           sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
    cd - >/dev/null
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $user $sys $rss $status $hash"
}

results=$tmp/results.txt
: >"$results"
for ((r = 1; r <= reps; r++)); do
    for f in $files; do
        for t in $threads; do
            echo "$f $t $(run_once "$f" "$t")" >>"$results"
        done
    done
done

echo "whole run: $vistra ($btype build), $reps repetitions interleaved, $hw hardware threads"
for f in $files; do echo "  $f: ${describe[$f]}"; done
echo
printf '  %-6s %-9s %9s %9s %8s %8s %13s  %s\n' file threads "wall min" "median" "user" "sys" "peak RSS kB" "status"
status_all=0
for f in $files; do
    for t in $threads; do
        label=$t
        [[ $t == all ]] && label="all ($hw)"
        awk -v f="$f" -v t="$t" -v label="$label" '
            function median(a, n,   i, j, x) {
                for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
                return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            }
            $1 == f && $2 == t { n++; w[n] = $3; u[n] = $4; s[n] = $5; if ($6 > rss) rss = $6; if ($7 != 0) bad = $7 }
            END {
                if (n == 0) exit
                wmin = w[1]; for (i = 2; i <= n; i++) if (w[i] < wmin) wmin = w[i]
                printf "  %-6s %-9s %8.3fs %8.3fs %7.2fs %7.2fs %13d  %s\n", f, label, wmin, median(w, n),
                       (u[1] == "-") ? 0 : median(u, n), (s[1] == "-") ? 0 : median(s, n), rss,
                       bad ? "exit " bad : "ok"
            }' "$results"
    done
    awk -v f="$f" '$1 == f && $7 != 0 { bad = 1 } END { exit bad }' "$results" || status_all=1
done
echo
for f in $files; do
    n=$(awk -v f="$f" '$1 == f { print $8 }' "$results" | sort -u | wc -l)
    if [[ $n == 1 ]]; then
        echo "  $f: output files and console output the same bytes in every run"
    else
        echo "  $f: OUTPUTS DIFFER between runs ($n different sets)"
        status_all=1
    fi
done
for f in $files; do
    echo "  $f, last run:"
    grep -E 'fragments with|fragments done|successfull runs|MAD|correctly found' "$tmp/$f/stdout.txt" | sed 's/^/  | /' || true
    grep -A1 'Matching score' "$tmp/$f/stdout.txt" | sed 's/^/  | /' || true
    if [[ -s "$tmp/$f/stderr.txt" ]]; then sed 's/^/  stderr: /' "$tmp/$f/stderr.txt"; fi
done
[[ $keep == 1 ]] && echo "  kept: $tmp"
exit "$status_all"
