#!/bin/sh
# result.json read by a strict JSON reader and validated against doc/result.schema.json with a real
# JSON Schema validator (Debian python3-jsonschema), then compared with the run's other files and
# its console report (check_result.py).
# Usage: result_json_test.sh VISTRA SOURCE_DIR CASE
#   CASE: a case of library_cases.sh, or
#   empty   an empty result file: no record, nothing used
#   noiso   the example with -i: no exact-mass peaks
set -u
vistra=$1
src=$2
case=$3
. "$src/tests/interop/common.sh"
. "$src/tests/interop/library_cases.sh"
# Debian's Python, which has the Debian modules; the python3 first on PATH may be another one.
python=/usr/bin/python3
require "python3-jsonschema" "$python" -c "import jsonschema"
make_scratch
case $case in
empty)
    write_library_case example
    : > "$scratch/work/zurak.res"
    rm "$scratch/work/exp.dat" ;;
noiso)
    write_library_case example
    args=-i ;;
*)
    write_library_case "$case" ;;
esac
run_library_case "$vistra"
cp "$scratch/vistra.out" "$scratch/work/vistra.out"
"$python" "$src/tests/interop/check_result.py" json "$scratch/work" \
    "$src/doc/result.schema.json" "$case"
