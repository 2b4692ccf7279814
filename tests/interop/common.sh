# Shared by the interop tests: tool checks, a scratch HOME and working directory, and the small
# deterministic runs whose files the real readers check.
# Each fragment is made of single-isotope elements (P 30.973761, Co 58.933195), so every
# isotope draw gives the same mass and the files do not depend on the random table.

# A missing reader skips the test (exit 77), except under CI, where it fails.
require() {   # require WHAT TEST-COMMAND...
    what=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        if [ -n "${CI:-}" ]; then
            echo "FAIL: $what is not installed (CI is set)"
            exit 1
        fi
        echo "SKIP: $what is not installed"
        exit 77
    fi
}

fail() {
    echo "FAIL: $*"
    exit 1
}

make_scratch() {
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir "$scratch/home" "$scratch/work"
}

# write_case NAME: the EI result file (and exp.dat) of one run into $scratch/work.
#   small: P1 (charge 0.6, m/z 31) and Co1P1 (0.4, m/z 90), measured peaks at 31 and 90.4
#   heavy: P1 (0.5, m/z 31) and Co17 (0.5, 1001.864315 u, m/z 1002): the plot range passes 1000
write_case() {
    case $1 in
    small)
        printf '0.6 1 1 0 1 15 1\n0.4 1 2 0 2 15 1 27 1\n' > "$scratch/work/zurak.res"
        printf '##TITLE=measured\n##MAXY=200\n##PEAK TABLE=(XY..XY)\n31,200 90.4,100\n##END=\n' \
            > "$scratch/work/exp.dat"
        ;;
    heavy)
        printf '0.5 1 1 0 1 15 1\n0.5 1 2 0 1 27 17\n' > "$scratch/work/zurak.res"
        ;;
    *) fail "unknown case $1" ;;
    esac
}

# run_vistra EXE: runs it in $scratch/work with HOME=$scratch/home; fails on a nonzero status.
run_vistra() {
    (cd "$scratch/work" && HOME="$scratch/home" "$1" > "$scratch/vistra.out" 2> "$scratch/vistra.err")
    status=$?
    if [ "$status" -ne 0 ]; then
        cat "$scratch/vistra.out" "$scratch/vistra.err"
        fail "vistra exited with $status"
    fi
}
