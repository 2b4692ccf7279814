#!/bin/sh
# result.mzML (written with --export=mzML) checked by OpenMS: FileInfo validates it against the
# mzML 1.1 schema and the PSI controlled-vocabulary mapping, and MzMLFile (a reader compiled
# here) reads its spectra, which must hold the peaks of accuratemass.jdx (and, with
# --export=mzML+integer, those of result.jdx).
# Usage: mzml_read_test.sh VISTRA SOURCE_DIR fileinfo|openms CASE
#   CASE: example, integer (the example with the second spectrum), noiso (-i: an empty spectrum)
set -u
vistra=$1
src=$2
reader=$3
case=$4
. "$src/tests/interop/common.sh"
. "$src/tests/interop/library_cases.sh"
python=/usr/bin/python3
case $reader in
fileinfo)
    require "OpenMS FileInfo (openms)" command -v FileInfo
    ;;
openms)
    require "OpenMS (libopenms-dev)" dpkg -L libopenms-dev
    require "Qt5Core (qtbase5-dev) and pkg-config" pkg-config --exists Qt5Core
    require g++ command -v g++
    require "Debian's python3" test -x "$python"
    ;;
*) fail "unknown reader $reader" ;;
esac
make_scratch
write_library_case example
case $case in
example) args=--export=mzML ;;
integer) args=--export=mzML+integer ;;
noiso) args="-i --export=mzML" ;;
*) fail "unknown case $case" ;;
esac
run_library_case "$vistra"
mzml=$scratch/work/result.mzML
[ -f "$mzml" ] || fail "no result.mzML"

case $reader in
fileinfo)
    # FileInfo exits 0 even for an invalid file: only its two lines of success count.
    (cd "$scratch" && HOME="$scratch/home" FileInfo -in "$mzml" -v) > "$scratch/fileinfo.out" 2>&1
    grep -q "^Success - the file is valid!" "$scratch/fileinfo.out" &&
        grep -q "^Success - the file is semantically valid!" "$scratch/fileinfo.out" \
        || { cat "$scratch/fileinfo.out"; fail "FileInfo did not find result.mzML valid"; }
    echo "PASS: FileInfo: result.mzML is valid and semantically valid ($case)"
    ;;
openms)
    config=$(dpkg -L libopenms-dev | grep '/src/openms/config\.h$' | head -n 1)
    [ -n "$config" ] || fail "libopenms-dev has no config.h"
    mkdir -p "$scratch/inc/OpenMS"
    for h in "$(dirname "$config")"/*.h; do ln -s "$h" "$scratch/inc/OpenMS/"; done
    # shellcheck disable=SC2046
    g++ -std=c++17 -fPIC -I"$scratch/inc" $(pkg-config --cflags Qt5Core) \
        "$src/tests/interop/mzml_openms_read.cpp" -o "$scratch/mzml_read" \
        -lOpenMS $(pkg-config --libs Qt5Core) > "$scratch/cc.out" 2>&1 \
        || { cat "$scratch/cc.out"; fail "cannot compile the OpenMS reader"; }
    (cd "$scratch" && HOME="$scratch/home" "$scratch/mzml_read" "$mzml" "$scratch/read.txt") \
        > "$scratch/reader.out" 2>&1 \
        || { cat "$scratch/reader.out"; fail "MzMLFile could not read result.mzML"; }
    "$python" "$src/tests/interop/check_result.py" mzml "$scratch/work" "$scratch/read.txt" "$case"
    ;;
esac
