#!/bin/sh
# search_gen's files: the same bytes from run to run, every record read by vistra-search without a
# warning, and every query copy found at the top by the name the truth file gives it.
#   search_gen_test.sh SEARCH_GEN VISTRA_SEARCH MASSBANK_MSP
set -eu
gen=$1
exe=$2
real=$3
[ -f "$real" ] || { echo "search_gen_test: $real not found"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "search_gen_test: $*"; exit 1; }

for run in a b; do
  mkdir "$dir/$run"
  "$gen" --source "$real" --entries 3000 --library "$dir/$run/lib.msp" --count 40 \
    --queries "$dir/$run/q.msp" --truth "$dir/$run/q.tsv" --seed 5 > "$dir/$run/log"
  "$gen" --source "$real" --copies 25 --level strong --queries "$dir/$run/c.msp" --seed 5 >> "$dir/$run/log"
done
for f in lib.msp q.msp q.tsv c.msp; do
  cmp -s "$dir/a/$f" "$dir/b/$f" || fail "$f differs between two runs"
done
cd "$dir/a"
grep -q '^library: 3000 entries' log || fail "unexpected summary: $(head -1 log)"

# Every entry and query read (no record skipped), the queries numbered as the truth file says.
"$exe" --library lib.msp --rank-of-truth --tsv q.msp > out.tsv 2> err.txt ||
  fail "vistra-search failed: $(cat err.txt)"
grep -qi 'warning' err.txt && fail "warnings reading the generated files: $(grep -i warning err.txt | head -3)"
[ "$(grep -c '^Name:' lib.msp)" = 3000 ] || fail "library records"
[ "$(grep -c '^Name:' c.msp)" = 25 ] || fail "copy records"
grep -q '^queries whose compound is in the library: 20$' err.txt ||
  fail "the 20 copies are not all recognised: $(cat err.txt)"
# The truth file's entry of each copy is that query's best hit.
awk -F'\t' 'NR == FNR { if (FNR > 1 && $3 != "") want[$1] = $3; next }
            FNR > 1 && $3 == 1 { got[$1] = $4 }
            END { for (q in want) if (got[q] != want[q]) { print "query " q ": entry " got[q] " first, truth " want[q]; bad = 1 }
                  exit bad }' q.tsv out.tsv || fail "copies not found first"
echo "search_gen_test: ok"
