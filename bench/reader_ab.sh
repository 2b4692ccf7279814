#!/usr/bin/env bash
# The result-file reader of one commit against that of another, everything else the same: both
# trees are the committed sources of NEW (default HEAD), the old one with
# src/driver/result_reader.{hpp,cpp} taken from OLD. Both are built (Release) in a temporary
# directory, then
#   - first_pass_bench runs ROUNDS times for each, alternating which goes first, and the MB/s of
#     every round and the medians are printed;
#   - reader_dump compares what the two readers yield, byte for byte: every record of the
#     benchmark's million-record file, of the heavy and the many-composition files, of a CID file,
#     of the fuzz corpus, and of RANDOM random files read in both layouts.
# Exits 1 when any of them differs.
#
#   bench/reader_ab.sh OLD [NEW] [--rounds N] [--random N] [--keep]
#
# e.g. bench/reader_ab.sh 691b91f           (the reader before its fast paths, against HEAD)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
old="" new=HEAD rounds=7 random=20000 keep=0
args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --random) random=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) args+=("$1"); shift ;;
    esac
done
[[ ${#args[@]} -ge 1 ]] || { echo "usage: bench/reader_ab.sh OLD [NEW] [--rounds N] [--random N] [--keep]" >&2; exit 2; }
old=${args[0]}
[[ ${#args[@]} -ge 2 ]] && new=${args[1]}
old_id=$(git -C "$repo" rev-parse --short "$old^{commit}")
new_id=$(git -C "$repo" rev-parse --short "$new^{commit}")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vistra_reader_ab.XXXXXX")
if [[ $keep == 0 ]]; then trap 'rm -rf "$tmp"' EXIT; fi
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

build_tree() {   # name, commit whose reader to use
    local dir=$tmp/$1
    mkdir -p "$dir/src"
    git -C "$repo" archive "$new_id" | tar -x -C "$dir/src"
    for f in src/driver/result_reader.hpp src/driver/result_reader.cpp; do
        git -C "$repo" show "$2:$f" > "$dir/src/$f"
    done
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release >"$dir/cmake.log" 2>&1
    cmake --build "$dir/build" --target first_pass_bench reader_dump vistra_gen -j "$jobs" \
        >>"$dir/cmake.log" 2>&1 || { tail -n 30 "$dir/cmake.log" >&2; exit 1; }
}
echo "building the tree of $new_id with the reader of $old_id (old) and of $new_id (new) in $tmp"
build_tree old "$old_id"
build_tree new "$new_id"

# --- what the readers yield ---
status=0
same() {   # label, command run with each reader_dump in place of DUMP
    local label=$1; shift
    local a b
    a=$("${@//DUMP/$tmp/old/build/bench/reader_dump}" | sha256sum)
    b=$("${@//DUMP/$tmp/new/build/bench/reader_dump}" | sha256sum)
    if [[ "$a" == "$b" ]]; then
        printf '  same      %s\n' "$label"
    else
        printf '  DIFFERENT %s\n' "$label"
        status=1
    fi
}
gen=$tmp/new/build/bench/vistra_gen
mkdir -p "$tmp/files" "$tmp/random_old" "$tmp/random_new"
"$gen" --trajectories 2500 --records-per-trj 4 --parent C40H46N6O5S2ClBr --seed 11 --out "$tmp/files/heavy.res" >/dev/null
"$gen" --trajectories 1500 --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 11 --variants --out "$tmp/files/many.res" >/dev/null
"$gen" --trajectories 3000 --records-per-trj 6 --parent C20H25N3O2SCl --seed 3 --cid --out "$tmp/files/cid.res" >/dev/null

echo "timing: first_pass_bench, $rounds rounds"
declare -a mb_old mb_new
for ((r = 1; r <= rounds; r++)); do
    order=(old new)
    (( r % 2 == 0 )) && order=(new old)
    for which in "${order[@]}"; do
        v=$("$tmp/$which/build/bench/first_pass_bench" --benchmark_min_time=1 2>/dev/null |
            sed -nE 's/.*MB_per_s=([0-9.]+).*/\1/p')
        if [[ $which == old ]]; then mb_old+=("$v"); else mb_new+=("$v"); fi
    done
    printf '  round %d: old %7.1f MB/s   new %7.1f MB/s\n' "$r" "${mb_old[-1]}" "${mb_new[-1]}"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mo=$(median "${mb_old[@]}")
mn=$(median "${mb_new[@]}")
printf '  median:  old %7.1f MB/s   new %7.1f MB/s   new/old %.2f\n' "$mo" "$mn" \
    "$(awk -v a="$mn" -v b="$mo" 'BEGIN { print a / b }')"

echo "records and messages, old reader against new:"
million=$tmp/new/build/bench/first_pass_1m.res
same "first_pass_bench's million-record file" DUMP "$million" ei
same "heavy file (EI)" DUMP "$tmp/files/heavy.res" ei
same "heavy file read as CID" DUMP "$tmp/files/heavy.res" cid
same "many-composition file" DUMP "$tmp/files/many.res" ei
same "CID file" DUMP "$tmp/files/cid.res" cid
same "fuzz corpus ($(ls "$repo/tests/fuzz/corpus/result_reader" | wc -l) inputs)" \
    bash -c 'cd "$1" && "$2" --fuzz-input *' _ "$repo/tests/fuzz/corpus/result_reader" DUMP
same "$random random files, both layouts (seed 1)" DUMP --random "$random" 1 "$tmp/random_new"
same "$random random files, both layouts (seed 2)" DUMP --random "$random" 2 "$tmp/random_new"

[[ $keep == 1 ]] && echo "kept: $tmp"
exit "$status"
