#!/bin/sh
# cmake --install into a temporary prefix puts the program, the Grace template, the manual page
# and the README with the documents it links to where they belong; the installed program runs the example exactly as the built
# one; the manual page renders without a single warning and carries the program's version.
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR VISTRA [VISTRA_SEARCH]
set -eu
cmake=$1 build=$2 src=$3 built=$4 built_search=${5:-}
. "$src/tests/scripts/common.sh"

prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }

for f in bin/vistra share/vistra/mass_raw.agr share/man/man1/vistra.1 share/doc/vistra/README.md \
         share/doc/vistra/doc/result.schema.json; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# Every link of the installed documents leads to an installed file, and every link to a heading
# of the same document to a heading it has (named as GitHub names them).
slug() { tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'; }
for doc in $(find "$prefix/share/doc/vistra" -name '*.md'); do
    dir=$(dirname "$doc")
    anchors=$(grep '^#' "$doc" | sed 's/^#* *//' | slug)
    for link in $(grep -o '](\([^)]*\))' "$doc" | sed 's/^](//; s/)$//'); do
        case $link in
            http://*|https://*) ;;
            '#'*) printf '%s\n' "$anchors" | grep -qx "${link#\#}" ||
                      fail "$doc links to #${link#\#}, which is no heading of it" ;;
            *) [ -e "$dir/${link%%#*}" ] || fail "$doc links to $link, which is not installed" ;;
        esac
    done
done
[ -x "$prefix/bin/vistra" ] || fail "bin/vistra is not executable"
cmp "$src/examples/mass_raw.agr" "$prefix/share/vistra/mass_raw.agr" || fail "template differs"
cmp "$src/doc/vistra.1" "$prefix/share/man/man1/vistra.1" || fail "manual page differs"

# The example with the installed template, once with the installed and once with the built
# program, each in a directory of its own.
for who in installed built; do
    mkdir -p "$scratch/$who/home" "$scratch/$who/work"
    cp "$src/examples/zurak.res" "$src/examples/exp.dat" "$scratch/$who/work/"
    cp "$prefix/share/vistra/mass_raw.agr" "$scratch/$who/home/.mass_raw.agr"
done
run() {   # run WHO PROGRAM
    (cd "$scratch/$1/work" && HOME="$scratch/$1/home" "$2" > ../out 2> ../err) ||
        { cat "$scratch/$1/err"; fail "$1 vistra exited with a failure"; }
}
run installed "$prefix/bin/vistra"
run built "$built"
for f in result.jdx accuratemass.jdx formula.txt mass.agr; do
    [ -f "$scratch/installed/work/$f" ] || fail "the installed program wrote no $f"
done
diff -r "$scratch/built/work" "$scratch/installed/work" || fail "outputs differ from the built program's"
cmp "$scratch/built/out" "$scratch/installed/out" || fail "console output differs"

version=$("$prefix/bin/vistra" --version)
grep -q "^\.TH VISTRA 1 .*\"$version\"" "$prefix/share/man/man1/vistra.1" ||
    fail "manual page does not say $version"

# Rendered with every warning on; any line on standard error fails the test.
page=$prefix/share/man/man1/vistra.1
require "groff (Debian groff-base)" sh -c 'command -v groff'
groff -man -Tutf8 -ww "$page" > "$scratch/page.txt" 2> "$scratch/groff.err" || fail "groff failed"
[ -s "$scratch/groff.err" ] && { cat "$scratch/groff.err"; fail "groff warns"; }
if command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man --warnings -l "$page" > "$scratch/man.txt" 2> "$scratch/man.err" || fail "man -l failed"
    [ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; fail "man -l warns"; }
fi
# Bold is written as overstrike (character, backspace, character): strip it to read the headings.
bs=$(printf '\b')
sed "s/.$bs//g" "$scratch/page.txt" > "$scratch/plain.txt"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" "$scratch/plain.txt" || fail "no section $section in the rendered page"
done
# vistra-search: installed with its own manual page, and the same search as the built one.
if [ -n "$built_search" ]; then
    [ -x "$prefix/bin/vistra-search" ] || fail "bin/vistra-search is not installed"
    cmp "$src/doc/vistra-search.1" "$prefix/share/man/man1/vistra-search.1" ||
        fail "vistra-search manual page differs"
    lib=$src/examples/massbank-gc-ei-subset.msp
    "$prefix/bin/vistra-search" --tsv --library "$lib" "$src/examples/exp.dat" "$lib" \
        > "$scratch/search-installed" 2>&1 || fail "installed vistra-search failed"
    "$built_search" --tsv --library "$lib" "$src/examples/exp.dat" "$lib" \
        > "$scratch/search-built" 2>&1 || fail "built vistra-search failed"
    cmp "$scratch/search-built" "$scratch/search-installed" || fail "vistra-search outputs differ"
    sversion=$("$prefix/bin/vistra-search" --version)
    spage=$prefix/share/man/man1/vistra-search.1
    grep -q "^\.TH VISTRA-SEARCH 1 .*\"$sversion\"" "$spage" ||
        fail "vistra-search manual page does not say $sversion"
    groff -man -Tutf8 -ww "$spage" > "$scratch/spage.txt" 2> "$scratch/sgroff.err" || fail "groff failed"
    [ -s "$scratch/sgroff.err" ] && { cat "$scratch/sgroff.err"; fail "groff warns on vistra-search.1"; }
    sed "s/.$bs//g" "$scratch/spage.txt" > "$scratch/splain.txt"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS SCORES FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
        grep -q "^$section\$" "$scratch/splain.txt" || fail "no section $section in vistra-search.1"
    done
fi
echo "PASS"
