#!/usr/bin/python3
"""Identification rates of each ranking score of vistra-search.

    search_rates.py [--build DIR] [--library MSP] [--copies N] [--levels mild,strong]
                    [--seed S] [--keep DIR]

Perturbed copies of the real spectra of LIBRARY (default: the shared MassBank file) are made by
search_gen (a mild and a strong level: see bench/README.md), each keeping its record's Name,
InChIKey and Formula, and searched against LIBRARY itself with --rank-by mf, rmf, composite and
entropy and --rank-of-truth. The table gives the top-1, top-5 and top-10 counts and shares and
the median rank that vistra-search prints, per level and score. A copy counts as found at the
rank of the first entry of the same compound (first 14 characters of the InChIKey, else the same
name): its own record or a replicate.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCORES = ["mf", "rmf", "composite", "entropy"]
TOP = re.compile(r"^top-(\d+): (\d+) of (\d+) \(([\d.]+) %\)", re.M)
MEDIAN = re.compile(r"^median rank: (\S+)", re.M)


def default_library():
    """The shared MassBank file: beside the repository, or in the shared folder of a work tree."""
    for base in (os.path.join(HERE, "..", ".."), os.path.join(HERE, "..", "..", "..")):
        path = os.path.join(base, "shared", "data", "massbank-gc-ei.msp")
        if os.path.exists(path):
            return os.path.abspath(path)
    return os.path.abspath(os.path.join(HERE, "..", "..", "shared", "data", "massbank-gc-ei.msp"))


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)}: exit {r.returncode}\n{r.stderr}")
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build-release"))
    ap.add_argument("--library", default=default_library())
    ap.add_argument("--copies", type=int, default=1460, help="copies per level (at most one per record)")
    ap.add_argument("--levels", default="mild,strong")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="directory for the query files and outputs (kept)")
    args = ap.parse_args()

    library = os.path.abspath(args.library)
    gen = os.path.join(args.build, "bench", "search_gen")
    exe = os.path.join(args.build, "vistra-search")
    for f in (gen, exe, library):
        if not os.path.exists(f):
            sys.exit(f"search_rates: {f} not found (build first: cmake --build {args.build})")

    work = args.keep or tempfile.mkdtemp(prefix="vistra-rates-")
    os.makedirs(work, exist_ok=True)
    rows = []
    for level in args.levels.split(","):
        queries = os.path.join(work, f"copies-{level}.msp")
        run([gen, "--source", library, "--copies", str(args.copies), "--level", level,
             "--seed", str(args.seed), "--queries", queries])
        for score in SCORES:
            cmd = [exe, "--library", library, "--rank-by", score, "--rank-of-truth", "--top", "10",
                   "--tsv", queries]
            r = run(cmd)
            with open(os.path.join(work, f"{level}-{score}.out"), "w") as f:
                f.write(r.stdout)
            text = r.stdout + "\n" + r.stderr
            tops = {int(k): (int(c), int(n), float(p)) for k, c, n, p in TOP.findall(text)}
            med = MEDIAN.search(text)
            if not {1, 5, 10} <= tops.keys():
                sys.exit(f"search_rates: no top-1/5/10 summary from {' '.join(cmd)}\n{text[-2000:]}")
            rows.append((level, score, tops[1], tops[5], tops[10], med.group(1) if med else "?"))

    print(f"Perturbed copies of {os.path.basename(library)} searched against it "
          f"({args.copies} per level, seed {args.seed}):\n")
    print("| level | --rank-by | top-1 | top-5 | top-10 | median rank |")
    print("|---|---|---|---|---|---|")
    for level, score, t1, t5, t10, med in rows:
        cells = [f"{c} of {n} ({p:.1f} %)" for c, n, p in (t1, t5, t10)]
        print(f"| {level} | {score} | {' | '.join(cells)} | {med} |")
    if args.keep:
        print(f"\nquery files and outputs in {work}")
    else:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
