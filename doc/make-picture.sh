#!/bin/sh
# Makes doc/example.png, the picture of the README: the example in examples/ run in a scratch
# directory, its result.svg rendered by rsvg-convert (Debian librsvg2-bin).
# Usage: doc/make-picture.sh [VISTRA]   (default: build/vistra)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
vistra=$(cd "$(dirname "${1:-$root/build/vistra}")" && pwd)/$(basename "${1:-$root/build/vistra}")
[ -x "$vistra" ] || { echo "make-picture: no program $vistra (build it first)" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "make-picture: rsvg-convert is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/zurak.res" "$root/examples/exp.dat" "$work/"
(cd "$work" && HOME="$work" "$vistra" > /dev/null)
rsvg-convert -o "$root/doc/example.png" "$work/result.svg"
echo "wrote $root/doc/example.png"
