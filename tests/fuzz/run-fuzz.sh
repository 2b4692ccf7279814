#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, address and undefined-behaviour checkers) and
# runs every fuzz target for a bounded time, all targets at once. Any crash, hang, leak, memory
# blow-up or checker report fails the run.
#
# Usage: tests/fuzz/run-fuzz.sh [SECONDS]      (per target, default 60)
# Environment:
#   VISTRA_FUZZ_BUILD    build directory (default: build-fuzz in the repository)
#   VISTRA_FUZZ_LOGS     directory for logs, grown corpora and crash inputs (default: a new
#                        temporary directory, removed after a clean run)
#   VISTRA_FUZZ_TARGETS  targets to run (default: all), e.g. "numscan grace"
# The committed seed corpora under tests/fuzz/corpus/ are only read, never grown.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${VISTRA_FUZZ_BUILD:-$repo/build-fuzz}
targets=${VISTRA_FUZZ_TARGETS:-"numscan result_reader exp_reader grace cmdline msp_reader index_loader"}

cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DVISTRA_FUZZ=ON -DVISTRA_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_all >/dev/null

if [ -n "${VISTRA_FUZZ_LOGS:-}" ]; then
    logs=$VISTRA_FUZZ_LOGS
    keep=1
else
    logs=$(mktemp -d "${TMPDIR:-/tmp}/vistra-fuzz-run.XXXXXX")
    keep=0
fi
mkdir -p "$logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

declare -A pid
for t in $targets; do
    exe=$build/tests/fuzz/fuzz_$t
    [ -x "$exe" ] || { echo "no fuzz target $exe" >&2; exit 1; }
    mkdir -p "$logs/$t/corpus" "$logs/$t/tmp"
    opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$logs/$t/")
    [ -f "$here/$t.dict" ] && opts+=(-dict="$here/$t.dict")
    # New inputs go to the first corpus directory only: the seeds stay as committed.
    TMPDIR="$logs/$t/tmp" "$exe" "${opts[@]}" "$logs/$t/corpus" "$here/corpus/$t" \
        >"$logs/$t.log" 2>&1 &
    pid[$t]=$!
done

failed=()
printf '%-14s %-6s %12s %8s %8s\n' target result execs cov ft
for t in $targets; do
    status=0
    wait "${pid[$t]}" || status=$?
    log=$logs/$t.log
    # A checker report that did not end the process still counts.
    if grep -qE 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|SUMMARY: ' "$log"; then
        [ "$status" -eq 0 ] && status=99
    fi
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
    [ -n "$done_line" ] || done_line=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true)
    execs=$(sed -nE 's/.*stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
    result=ok
    if [ "$status" -ne 0 ]; then
        result=FAIL
        failed+=("$t")
    fi
    printf '%-14s %-6s %12s %8s %8s\n' "$t" "$result" "${execs:-?}" "${cov:-?}" "${ft:-?}"
done

if [ "${#failed[@]}" -ne 0 ]; then
    for t in "${failed[@]}"; do
        echo "== $t: $logs/$t.log"
        grep -E 'runtime error:|ERROR: |SUMMARY: |Test unit written|fuzz invariant|^ +#[0-9] ' \
            "$logs/$t.log" | head -n 24 || tail -n 20 "$logs/$t.log"
    done
    echo "fuzzing found a fault; logs and inputs are in $logs" >&2
    exit 1
fi
[ "$keep" -eq 1 ] || rm -rf "$logs"
