#!/bin/bash
# vistra-search on a generated million-spectrum library, side by side in one run with the
# brute-force scan of the same routines, with the scipy.sparse peer and with its own goals.
#
#   bench/search_bench.sh [BUILD_DIR] [--entries N] [--queries Q] [--scan-queries S]
#                         [--reps R] [--work DIR] [--peer-method dense|sparse|both] [--no-peer]
#
# BUILD_DIR (default build-release) holds a Release build with the benchmarks. The library and
# queries are made by search_gen into WORK (default BUILD_DIR/bench/search-data) once and kept
# there; the saved index too. See bench/README.md for what each row measures.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build-release
entries=1000000
queries=1000
scan=20
reps=20
work=
peer_method=dense
peer=1
usage() {
  sed -n '4,5p' "$0" | sed 's/^# *//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --entries) entries=$2; shift 2 ;;
    --queries) queries=$2; shift 2 ;;
    --scan-queries) scan=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --peer-method) peer_method=$2; shift 2 ;;
    --no-peer) peer=0; shift ;;
    -*) usage ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "$build" && pwd)
work=${work:-$build/bench/search-data}
mkdir -p "$work"

exe=$build/vistra-search
gen=$build/bench/search_gen
sb=$build/bench/search_scan_bench
real=
for d in "$here/../../shared/data" "$here/../../../shared/data" /work/shared/data; do
  if [ -f "$d/massbank-gc-ei.msp" ]; then real=$(cd "$d" && pwd)/massbank-gc-ei.msp; break; fi
done
for f in "$exe" "$gen" "$sb" "$real" /usr/bin/time; do
  [ -n "$f" ] && [ -x "$f" -o -f "$f" ] || { echo "search_bench: $f not found (build with cmake --build $build -j8)" >&2; exit 1; }
done
if [ "$peer" = 1 ] && ! /usr/bin/python3 -c 'import scipy' 2>/dev/null; then
  echo "search_bench: /usr/bin/python3 has no scipy (apt-get install python3-scipy), or pass --no-peer" >&2
  exit 1
fi
have_hyperfine=0
command -v hyperfine > /dev/null && have_hyperfine=1

load_start=$(cut -d' ' -f1 /proc/loadavg)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
threads_all=$(nproc)

lib=$work/library-$entries.msp
qry=$work/queries-$entries-$queries.msp
truth=$work/queries-$entries-$queries.tsv
idx=$work/library-$entries.idx
one=$work/one-query.msp
one_real=$work/one-real-query.msp
if [ ! -s "$lib" ] || [ ! -s "$qry" ]; then
  echo "== making the library and queries in $work"
  "$gen" --source "$real" --entries "$entries" --library "$lib" --count "$queries" \
    --queries "$qry" --truth "$truth" --seed 1
fi
# The first query alone (a copy of a library entry), and one perturbed copy of a real spectrum.
awk 'BEGIN{RS="";ORS="\n\n"} NR==1{print; exit}' "$qry" > "$one"
"$gen" --source "$real" --copies 1 --level mild --seed 3 --queries "$one_real" > /dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", b - a}'; }
# timed NAME CMD...: wall seconds into NAME_s, processor seconds (user + system) into NAME_cpu,
# peak RSS (kB) into NAME_kb, stdout into $tmp/NAME.out.
timed() {
  local name=$1; shift
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%M %U %S' -o "$tmp/$name.rss" "$@" > "$tmp/$name.out" 2> "$tmp/$name.err" || {
    echo "search_bench: failed: $*" >&2; cat "$tmp/$name.err" >&2; exit 1; }
  t1=$(now)
  printf -v "${name}_s" %s "$(elapsed "$t0" "$t1")"
  printf -v "${name}_kb" %s "$(tail -n 1 "$tmp/$name.rss" | cut -d' ' -f1)"
  printf -v "${name}_cpu" %s "$(tail -n 1 "$tmp/$name.rss" | awk '{printf "%.3f", $2 + $3}')"
}
# fastest NAME CMD...: minimum and mean wall seconds of REPS whole-process runs into NAME_min,
# NAME_mean (hyperfine when installed, else the shell's clock).
fastest() {
  local name=$1; shift
  if [ "$have_hyperfine" = 1 ]; then
    local cmd
    cmd=$(printf '%q ' "$@")
    hyperfine -N --warmup 3 --runs "$reps" --export-json "$tmp/$name.json" "$cmd" > /dev/null 2>&1 ||
      hyperfine --warmup 3 --runs "$reps" --export-json "$tmp/$name.json" "$cmd" > /dev/null
    read -r "${name}_min" "${name}_mean" < <(/usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.4f %.4f" % (r["min"], r["mean"]))' "$tmp/$name.json")
  else
    local i t0 t1 s all=
    for i in $(seq $((reps + 3))); do
      t0=$(now); "$@" > /dev/null 2>&1; t1=$(now)
      [ "$i" -gt 3 ] && all="$all $(elapsed "$t0" "$t1")"
    done
    read -r "${name}_min" "${name}_mean" < <(echo "$all" | tr ' ' '\n' | awk 'NF{n++; s+=$1; if(m==""||$1<m)m=$1} END{printf "%.4f %.4f\n", m, s/n}')
  fi
}
val() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

echo "== reading MSP through the program's reader"
"$sb" read "$lib" --rounds 3 | tee "$tmp/read.txt"
lib_mb=$(val bytes "$tmp/read.txt" | awk '{printf "%.1f", $1 / 1e6}')
lib_peaks=$(val peaks "$tmp/read.txt")
read_mbs=$(val read_mb_per_s "$tmp/read.txt")

echo "== index built from MSP on all threads: with one query, and saved (whole processes)"
rm -f "$idx"
timed base env -u VISTRA_THREADS "$exe" --library "$real" --tsv "$one_real"
timed built env -u VISTRA_THREADS "$exe" --library "$lib" --tsv "$one"
timed build env -u VISTRA_THREADS "$exe" --library "$lib" --save-index "$idx"
idx_bytes=$(stat -c %s "$idx")

echo "== saved index opened, first query answered (whole process, $reps runs)"
fastest open "$exe" --library "$idx" --tsv "$one"

echo "== $queries queries on the saved index, 1 thread and all ($threads_all) threads"
timed q1 env VISTRA_THREADS=1 "$exe" --library "$idx" --tsv "$qry"
timed qall env -u VISTRA_THREADS "$exe" --library "$idx" --tsv "$qry"
same_out=yes
cmp -s "$tmp/q1.out" "$tmp/qall.out" || same_out=NO
hits=$(($(wc -l < "$tmp/q1.out") - 1))

echo "== the index against the brute-force scan, in one process, 1 thread, $scan queries"
VISTRA_THREADS=1 "$sb" scan "$idx" "$qry" --count "$scan" | tee "$tmp/scan.txt"
scan_index=$(val index_s_per_query "$tmp/scan.txt")
scan_brute=$(val scan_s_per_query "$tmp/scan.txt")
scan_same=$(val identical "$tmp/scan.txt")
scan_index_cpu=$(val index_cpu_s_per_query "$tmp/scan.txt")
scan_brute_cpu=$(val scan_cpu_s_per_query "$tmp/scan.txt")

peer_product=
if [ "$peer" = 1 ]; then
  echo "== the scipy.sparse peer, BLAS on 1 thread ($peer_method)"
  OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 \
    /usr/bin/time -f %M -o "$tmp/peer.rss" /usr/bin/python3 "$here/search_peer.py" "$lib" "$qry" \
    --method "$peer_method" --truth "$truth" | tee "$tmp/peer.txt"
  peer_product=$(val peer_product_s "$tmp/peer.txt")
  peer_total=$(val peer_total_s "$tmp/peer.txt")
  peer_product_cpu=$(val peer_product_cpu_s "$tmp/peer.txt")
  peer_read=$(val peer_read_library_s "$tmp/peer.txt")
  peer_kb=$(tail -n 1 "$tmp/peer.rss")
fi

echo "== one query against the $(grep -ci '^name:' "$real")-spectrum real library (whole process, $reps runs)"
fastest small "$exe" --library "$real" --tsv "$one_real"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.1f x", a / b; else print "-" }'; }
verdict() { awk -v c="$1" 'BEGIN{ print (c ? "met" : "NOT MET") }'; }
row() { printf '| %-44s | %-24s | %-24s | %-10s | %-11s | %-7s |\n' "$@"; }
q1_qps=$(awk -v n="$queries" -v t="$q1_s" 'BEGIN{printf "%.1f", n / t}')
qall_qps=$(awk -v n="$queries" -v t="$qall_s" 'BEGIN{printf "%.1f", n / t}')
built_kb_peak=$(awk -v a="$built_kb" -v b="$base_kb" -v p="$lib_peaks" 'BEGIN{printf "%.1f", (a - b) * 1024 / p}')
build_kb_peak=$(awk -v a="$build_kb" -v b="$base_kb" -v p="$lib_peaks" 'BEGIN{printf "%.1f", (a - b) * 1024 / p}')
search_kb_peak=$(awk -v a="$q1_kb" -v b="$base_kb" -v p="$lib_peaks" 'BEGIN{printf "%.1f", (a - b) * 1024 / p}')
idx_peak=$(awk -v a="$idx_bytes" -v p="$lib_peaks" 'BEGIN{printf "%.1f", a / p}')

echo
echo "vistra-search on $entries generated spectra ($lib_peaks peaks, $lib_mb MB of MSP), $queries queries;"
echo "$(nproc) hardware threads, load average $load_start at the start and $(cut -d' ' -f1 /proc/loadavg) at the end,"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); the same TSV on 1 and all threads: $same_out ($hits hit lines)"
echo
row "measure" "vistra-search" "compared with" "ratio" "goal" "goal"
row "---" "---" "---" "---" "---" "---"
row "queries per second, 1 thread" "$q1_qps q/s ($q1_s s)" "processor: $q1_cpu s" "" "" ""
row "queries per second, $threads_all threads" "$qall_qps q/s ($qall_s s)" "1 thread: $q1_s s" "$(ratio "$q1_s" "$qall_s")" "" ""
row "brute-force scan / index, 1 thread ($scan q)" "$scan_index s/query" "scan $scan_brute s/query" \
  "$(ratio "$scan_brute" "$scan_index")" ">= 30 x" "$(verdict "$(awk -v a="$scan_brute" -v b="$scan_index" 'BEGIN{print (a >= 30 * b)}')")"
row "  the same in processor time" "$scan_index_cpu s/query" "scan $scan_brute_cpu s/query" \
  "$(ratio "$scan_brute_cpu" "$scan_index_cpu")" ">= 30 x" "$(verdict "$(awk -v a="$scan_brute_cpu" -v b="$scan_index_cpu" 'BEGIN{print (a >= 30 * b)}')")"
row "  same hits and scores as the scan" "$scan_same" "" "" "" ""
if [ -n "$peer_product" ]; then
  row "scipy peer / vistra-search, 1 thread" "$q1_s s (all scores)" "product $peer_product s" \
    "$(ratio "$peer_product" "$q1_s")" "> 1 x" "$(verdict "$(awk -v a="$peer_product" -v b="$q1_s" 'BEGIN{print (a > b)}')")"
  row "  the same in processor time" "$q1_cpu s" "product $peer_product_cpu s" \
    "$(ratio "$peer_product_cpu" "$q1_cpu")" "> 1 x" "$(verdict "$(awk -v a="$peer_product_cpu" -v b="$q1_cpu" 'BEGIN{print (a > b)}')")"
  row "  peer with cosines and top 10" "" "$peer_total s" "$(ratio "$peer_total" "$q1_s")" "" ""
  row "  peer reading the MSP, peak memory" "" "$peer_read s, $((peer_kb / 1024)) MB" "" "" ""
fi
row "index built from MSP + 1 query, all threads" "$built_s s" "reading alone: $(awk -v m="$read_mbs" -v mb="$lib_mb" 'BEGIN{printf "%.2f s", mb / m}')" "" "<= 10 s" \
  "$(verdict "$(awk -v a="$built_s" 'BEGIN{print (a <= 10)}')")"
row "index built from MSP and saved, all threads" "$build_s s" "" "" "<= 10 s" \
  "$(verdict "$(awk -v a="$build_s" 'BEGIN{print (a <= 10)}')")"
row "memory per library peak, built + 1 query" "$built_kb_peak B ($((built_kb / 1024)) MB)" "baseline $((base_kb / 1024)) MB" "" "<= 16 B" \
  "$(verdict "$(awk -v a="$built_kb_peak" 'BEGIN{print (a <= 16)}')")"
row "memory per library peak, built and saved" "$build_kb_peak B ($((build_kb / 1024)) MB)" "" "" "<= 16 B" \
  "$(verdict "$(awk -v a="$build_kb_peak" 'BEGIN{print (a <= 16)}')")"
row "memory per peak, 1000 queries on saved index" "$search_kb_peak B ($((q1_kb / 1024)) MB)" "" "" "<= 16 B" \
  "$(verdict "$(awk -v a="$search_kb_peak" 'BEGIN{print (a <= 16)}')")"
row "saved index size per library peak" "$idx_peak B ($((idx_bytes / 1000000)) MB)" "" "" "<= 16 B" \
  "$(verdict "$(awk -v a="$idx_peak" 'BEGIN{print (a <= 16)}')")"
row "saved index opened, first query (process)" "min $open_min s" "mean $open_mean s" "" "< 0.1 s" \
  "$(verdict "$(awk -v a="$open_min" 'BEGIN{print (a < 0.1)}')")"
row "reading MSP (program's reader)" "$read_mbs MB/s" "" "" ">= 200 MB/s" \
  "$(verdict "$(awk -v a="$read_mbs" 'BEGIN{print (a >= 200)}')")"
row "one query, 1460-spectrum library (process)" "min $(awk -v a="$small_min" 'BEGIN{printf "%.1f ms", a * 1000}')" \
  "mean $(awk -v a="$small_mean" 'BEGIN{printf "%.1f ms", a * 1000}')" "" "< 20 ms" \
  "$(verdict "$(awk -v a="$small_min" 'BEGIN{print (a < 0.020)}')")"
