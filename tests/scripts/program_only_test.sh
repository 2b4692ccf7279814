#!/bin/sh
# The program builds without GoogleTest and Google Benchmark: with both hidden from CMake the
# configuration says that the tests and benchmarks are left out, and the program-only build of
# the README (-DBUILD_TESTING=OFF) builds vistra alone, which runs the example exactly as the
# program of this build does.
#   program_only_test.sh CMAKE GENERATOR CXX SOURCE_DIR VISTRA
set -eu
cmake=$1 generator=$2 cxx=$3 src=$4 built=$5
. "$src/tests/scripts/common.sh"

hide="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"

# shellcheck disable=SC2086
"$cmake" -S "$src" -B "$scratch/no-libs" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" $hide \
    > "$scratch/no-libs.log" 2>&1 || { cat "$scratch/no-libs.log"; fail "configuration without the libraries failed"; }
grep -q "GoogleTest not found: the unit and command-line tests are not built" "$scratch/no-libs.log" ||
    { cat "$scratch/no-libs.log"; fail "no message on the missing GoogleTest"; }
grep -q "Google Benchmark not found: the benchmarks are not built" "$scratch/no-libs.log" ||
    { cat "$scratch/no-libs.log"; fail "no message on the missing Google Benchmark"; }
"$cmake" --build "$scratch/no-libs" --target help > "$scratch/targets.txt" 2>&1 || fail "no target list"
for t in vistra vistra_gen; do
    grep -q "$t\$" "$scratch/targets.txt" || fail "target $t missing without the libraries"
done
for t in hashdict_test driver_test isotope_bench; do
    grep -q "$t\$" "$scratch/targets.txt" && fail "target $t defined without its library"
done

# shellcheck disable=SC2086
"$cmake" -S "$src" -B "$scratch/only" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DBUILD_TESTING=OFF $hide > "$scratch/only.log" 2>&1 ||
    { cat "$scratch/only.log"; fail "program-only configuration failed"; }
"$cmake" --build "$scratch/only" -j 4 > "$scratch/build.log" 2>&1 ||
    { tail -50 "$scratch/build.log"; fail "program-only build failed"; }
grep -q "warning:" "$scratch/build.log" && { grep "warning:" "$scratch/build.log"; fail "the build warns"; }
[ -x "$scratch/only/vistra" ] || fail "no vistra built"
[ -e "$scratch/only/bench/vistra_gen" ] && fail "vistra_gen built with BUILD_TESTING=OFF"
[ -e "$scratch/only/tests" ] && fail "tests configured with BUILD_TESTING=OFF"

for who in only built; do
    mkdir -p "$scratch/run-$who/home" "$scratch/run-$who/work"
    cp "$src/examples/zurak.res" "$src/examples/exp.dat" "$scratch/run-$who/work/"
    cp "$src/examples/mass_raw.agr" "$scratch/run-$who/home/.mass_raw.agr"
done
(cd "$scratch/run-only/work" && HOME="$scratch/run-only/home" "$scratch/only/vistra" -p > ../out 2> ../err) ||
    { cat "$scratch/run-only/err"; fail "the program-only vistra failed on the example"; }
(cd "$scratch/run-built/work" && HOME="$scratch/run-built/home" "$built" -p > ../out 2> ../err) ||
    { cat "$scratch/run-built/err"; fail "vistra failed on the example"; }
diff -r "$scratch/run-built" "$scratch/run-only" || fail "the program-only vistra runs differently"
echo "PASS"
