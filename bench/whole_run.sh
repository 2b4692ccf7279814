#!/usr/bin/env bash
# Whole run of vistra on a large generated result file: about 2500 trajectories and 10000 records
# of a ~100-atom parent (C40H46N6O5S2ClBr), with a measured spectrum beside it and the Grace
# template in HOME, so every phase runs. Prints the wall time and the peak memory.
#
#   bench/whole_run.sh [BUILD_DIR] [--keep]
#
# BUILD_DIR is a Release build holding vistra and bench/vistra_gen (default: build-release
# beside this script's repository), e.g.
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release -j8
# --keep leaves the run's directory (result files and console output) in place.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-release"
keep=0
for a in "$@"; do
    case "$a" in
        --keep) keep=1 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) build=$(cd "$a" && pwd) ;;
    esac
done

vistra="$build/vistra"
gen="$build/bench/vistra_gen"
for exe in "$vistra" "$gen"; do
    [[ -x "$exe" ]] || { echo "whole_run.sh: $exe not found; build $build first" >&2; exit 1; }
done
btype=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[[ "$btype" == Release ]] || echo "whole_run.sh: warning: $build is a '$btype' build, not Release" >&2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vistra_whole_run.XXXXXX")
if [[ $keep == 0 ]]; then trap 'rm -rf "$tmp"' EXIT; fi
mkdir -p "$tmp/work" "$tmp/home"
[[ -f "$repo/examples/mass_raw.agr" ]] && cp "$repo/examples/mass_raw.agr" "$tmp/home/.mass_raw.agr"

"$gen" --trajectories 2500 --records-per-trj 4 --parent C40H46N6O5S2ClBr --seed 11 \
       --out "$tmp/work/zurak.res" --exp "$tmp/work/exp.dat" >/dev/null
records=$(wc -l < "$tmp/work/zurak.res")
bytes=$(wc -c < "$tmp/work/zurak.res")

cd "$tmp/work"
status=0
if [[ -x /usr/bin/time ]]; then
    HOME="$tmp/home" /usr/bin/time -v -o "$tmp/time.txt" "$vistra" >"$tmp/stdout.txt" 2>"$tmp/stderr.txt" || status=$?
    wall=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tmp/time.txt")
    user=$(sed -n 's/^\s*User time (seconds): //p' "$tmp/time.txt")
    sys=$(sed -n 's/^\s*System time (seconds): //p' "$tmp/time.txt")
    rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$tmp/time.txt")
    timing="wall $wall (m:ss), user ${user} s, sys ${sys} s"
else
    # no GNU time: bash's clock for the wall time, the kernel's high-water mark polled for memory
    start=$(date +%s.%N)
    HOME="$tmp/home" "$vistra" >"$tmp/stdout.txt" 2>"$tmp/stderr.txt" &
    pid=$!
    rss=0
    while kill -0 "$pid" 2>/dev/null; do
        hwm=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || true)
        [[ -n "$hwm" && "$hwm" -gt "$rss" ]] && rss=$hwm
        sleep 0.02
    done
    wait "$pid" || status=$?
    end=$(date +%s.%N)
    timing="wall $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
fi

echo "whole run: $vistra"
echo "  input: $records records, $bytes bytes (2500 trajectories, parent C40H46N6O5S2ClBr), exp.dat, Grace template"
echo "  $timing"
echo "  peak memory (max RSS): $rss kB"
echo "  exit status: $status"
grep -E 'fragments with|fragments done|successfull runs|MAD|correctly found' "$tmp/stdout.txt" | sed 's/^/  | /' || true
grep -A1 'Matching score' "$tmp/stdout.txt" | sed 's/^/  | /' || true
if [[ -s "$tmp/stderr.txt" ]]; then sed 's/^/  stderr: /' "$tmp/stderr.txt"; fi
[[ $keep == 1 ]] && echo "  kept: $tmp"
exit "$status"
