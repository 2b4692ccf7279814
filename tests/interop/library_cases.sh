# The runs whose result.msp and result.svg the real readers check (sourced after common.sh).

# write_library_case NAME: the inputs of one run into $scratch/work; sets $args (the options),
# $mz_min, and what the record must be called: $expect_name and $expect_formula.
#   example   the shipped example with its exp.dat
#   noexp     the same without exp.dat
#   emptyexp  with an exp.dat that has no peak table
#   cut       the first three records of the example as tmpzurak.res: no trajectory is
#             complete, so the molecule is guessed from the largest record, C5H5NO
#   nopeaks   -m 10000: every peak lies below the lower mass limit
#   crowded   P (m/z 31), I (127) and Co H0..3 (59 to 62, of one height side by side), of
#             single-isotope elements but for the rare deuterium: labels that would collide
#   named     the example named by VISTRA_NAME, with an InChIKey line from VISTRA_INCHIKEY
write_library_case() {
    args=
    mz_min=10
    unset VISTRA_NAME VISTRA_INCHIKEY
    named=
    res=zurak.res
    expect_formula=C12H15ClN2O2
    case $1 in
    example)
        cp "$src/examples/zurak.res" "$src/examples/exp.dat" "$scratch/work/" ;;
    noexp)
        cp "$src/examples/zurak.res" "$scratch/work/" ;;
    emptyexp)
        cp "$src/examples/zurak.res" "$scratch/work/"
        printf '##TITLE=no peaks\n##MAXY=100\n' > "$scratch/work/exp.dat" ;;
    cut)
        res=tmpzurak.res
        expect_formula=C5H5NO
        head -n 3 "$src/examples/zurak.res" > "$scratch/work/tmpzurak.res" ;;
    nopeaks)
        cp "$src/examples/zurak.res" "$scratch/work/"
        args="-m 10000"
        mz_min=10000 ;;
    crowded)
        expect_formula=Co4H6IP
        printf '%s\n' '0.1 1 1 0 1 15 1' '0.1 1 1 0 1 53 1' '0.2 1 1 0 1 27 1' \
            '0.2 1 1 0 2 27 1 1 1' '0.2 1 1 0 2 27 1 1 2' '0.2 1 1 0 2 27 1 1 3' \
            > "$scratch/work/zurak.res" ;;
    named)
        cp "$src/examples/zurak.res" "$src/examples/exp.dat" "$scratch/work/"
        named="4-chloro-N-(2-hydroxyethyl) candidate 17, run 2"
        export VISTRA_NAME="$named" VISTRA_INCHIKEY=ZXEKIIBDNHEJCQ-UHFFFAOYSA-N ;;
    *) fail "unknown case $1" ;;
    esac
    expect_name=${named:-"$expect_formula in-silico EI spectrum ($res)"}
}

# run_library_case EXE: runs it with $args in $scratch/work; fails on a nonzero status.
run_library_case() {
    # shellcheck disable=SC2086
    (cd "$scratch/work" && HOME="$scratch/home" "$1" $args > "$scratch/vistra.out" 2> "$scratch/vistra.err")
    status=$?
    if [ "$status" -ne 0 ]; then
        cat "$scratch/vistra.out" "$scratch/vistra.err"
        fail "vistra exited with $status"
    fi
}
