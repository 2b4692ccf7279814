#!/usr/bin/python3
"""The library search a Python user would write: the weighted dot product of every query with
every library entry as one scipy.sparse product.

    search_peer.py LIBRARY.msp QUERIES.msp [--block B] [--method sparse|dense|both] [--truth TSV]

Each spectrum becomes a row of weights W(k) = k^3 * I(k)^0.6 over its integer masses k (m/z
rounded half up, the largest intensity kept per mass, intensities relative to the largest x 100),
the library a CSR matrix L and the queries one Q. The product L @ Q.T gives every weighted dot
product; it is computed a block of B queries at a time, the product either of two sparse matrices
("sparse") or of L with the block as a dense array ("dense"). "total" adds what a search needs
beyond the product: the cosines F_D = (W_Q . W_L)^2 / (|W_Q|^2 |W_L|^2) and the 10 best entries
per query.

Reading the MSP files is timed apart. It expects the layout of search_gen's files (one
"m/z intensity" pair per line, a "Num Peaks" line in every record) and parses them with numpy in
bulk, as a Python user would for speed. Run it with BLAS on one thread (OPENBLAS_NUM_THREADS=1,
OMP_NUM_THREADS=1, MKL_NUM_THREADS=1); scipy's sparse products run on one thread anyway.

The last lines are "key value" pairs for bench/search_bench.sh.
"""
import argparse
import re
import sys
import time

import numpy as np
import scipy
import scipy.sparse as sp

NUM_PEAKS = re.compile(rb"(?mi)^num peaks:[ \t]*(\d+)")
KEY_LINE = re.compile(rb"(?m)^[^0-9\n][^\n]*\n?")
NAME = re.compile(rb"(?mi)^name:[ \t]*([^\r\n]*)")


def read_msp(path):
    """The records' names and their (rows, masses, intensities), prepared as the scores are."""
    data = open(path, "rb").read()
    counts = np.array(NUM_PEAKS.findall(data), dtype=np.int64)
    names = [n.decode("utf-8", "replace") for n in NAME.findall(data)]
    nums = np.fromstring(KEY_LINE.sub(b"", data).decode("ascii"), sep=" ")
    del data
    if nums.size != 2 * counts.sum() or len(names) != counts.size:
        sys.exit(f"{path}: not one 'm/z intensity' pair per line with a Num Peaks in every record")
    rows = np.repeat(np.arange(counts.size, dtype=np.int64), counts)
    mz = np.floor(nums[0::2] + 0.5)
    inten = nums[1::2]
    keep = (inten > 0) & np.isfinite(inten) & (mz >= 0)
    rows, mz, inten = rows[keep], mz[keep].astype(np.int64), inten[keep]
    key = rows * (int(mz.max()) + 1) + mz
    if key.size > 1 and not np.all(np.diff(key) > 0):
        # Several peaks on one mass, or masses out of order: the largest intensity per mass.
        order = np.lexsort((-inten, key))
        key, rows, mz, inten = key[order], rows[order], mz[order], inten[order]
        first = np.ones(key.size, dtype=bool)
        first[1:] = key[1:] != key[:-1]
        rows, mz, inten = rows[first], mz[first], inten[first]
    return names, counts.size, rows, mz, inten


def weights_matrix(n, rows, mz, inten, width):
    """CSR matrix of k^3 * I^0.6, I relative to the row's largest peak x 100."""
    per_row = np.bincount(rows, minlength=n)
    indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(per_row, out=indptr[1:])
    top = np.ones(n)
    nonempty = per_row > 0
    if rows.size:
        top[nonempty] = np.maximum.reduceat(inten, indptr[:-1][nonempty])
    rel = inten / top[rows] * 100.0
    w = mz.astype(np.float64) ** 3 * rel ** 0.6
    return sp.csr_matrix((w, mz.astype(np.int32), indptr), shape=(n, width))


def product_blocks(L, Q, block, method, finish):
    """Seconds of the products alone and of products plus finish(block_start, product), and the
    processor seconds of the products (on a loaded machine the process gets part of a core)."""
    QT = Q.T.tocsc()
    t_mult = c_mult = 0.0
    t_all = time.perf_counter()
    for b in range(0, Q.shape[0], block):
        part = QT[:, b:b + block]
        t0, c0 = time.perf_counter(), time.process_time()
        if method == "dense":
            S = L @ part.toarray()
        else:
            S = (L @ part.tocsr()).toarray()
        t_mult += time.perf_counter() - t0
        c_mult += time.process_time() - c0
        finish(b, S)
    return t_mult, time.perf_counter() - t_all, c_mult


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("queries")
    ap.add_argument("--block", type=int, default=50)
    ap.add_argument("--method", choices=["sparse", "dense", "both"], default="both")
    ap.add_argument("--truth", help="search_gen's truth file: top-1 share of the copies")
    args = ap.parse_args()

    t0 = time.perf_counter()
    lib_names, n_lib, lr, lm, li = read_msp(args.library)
    t_read_lib = time.perf_counter() - t0
    t0 = time.perf_counter()
    q_names, n_q, qr, qm, qi = read_msp(args.queries)
    width = int(max(lm.max(), qm.max())) + 1
    L = weights_matrix(n_lib, lr, lm, li, width)
    Q = weights_matrix(n_q, qr, qm, qi, width)
    del lr, lm, li
    t_matrix = time.perf_counter() - t0
    lib_norm = np.asarray(L.multiply(L).sum(axis=1)).ravel()
    q_norm = np.asarray(Q.multiply(Q).sum(axis=1)).ravel()
    print(f"scipy {scipy.__version__}, numpy {np.__version__}; library {n_lib} rows, "
          f"{L.nnz} peaks; queries {n_q} rows, {Q.nnz} peaks; block {args.block}")

    best = np.zeros((n_q, 10), dtype=np.int64)

    def finish(b, S):
        with np.errstate(divide="ignore", invalid="ignore"):
            F = S * S / np.outer(lib_norm, q_norm[b:b + S.shape[1]])
        np.nan_to_num(F, copy=False, nan=-1.0)
        top = np.argpartition(-F, 10, axis=0)[:10]
        for j in range(S.shape[1]):
            col = top[:, j]
            best[b + j] = col[np.lexsort((col, -F[col, j]))]

    methods = ["sparse", "dense"] if args.method == "both" else [args.method]
    results = {}
    for m in methods:
        results[m] = product_blocks(L, Q, args.block, m, finish)
        print(f"{m}: product {results[m][0]:.3f} s, with cosines and top 10 {results[m][1]:.3f} s "
              f"({n_q / results[m][0]:.1f} queries/s on the product alone)")

    if args.truth:
        want = {}
        for line in open(args.truth, encoding="utf-8").read().splitlines()[1:]:
            f = line.split("\t")
            if len(f) >= 3 and f[2]:
                want[int(f[0]) - 1] = int(f[2]) - 1
        hit1 = sum(1 for q, e in want.items() if best[q, 0] == e)
        hit10 = sum(1 for q, e in want.items() if e in best[q])
        print(f"cosine F_D: copies found at rank 1: {hit1} of {len(want)}, "
              f"in the top 10: {hit10} of {len(want)}")

    fastest = min(results, key=lambda m: results[m][0])
    print(f"peer_read_library_s {t_read_lib:.3f}")
    print(f"peer_matrices_s {t_matrix:.3f}")
    print(f"peer_method {fastest}")
    print(f"peer_product_s {results[fastest][0]:.3f}")
    print(f"peer_product_cpu_s {results[fastest][2]:.3f}")
    print(f"peer_total_s {results[fastest][1]:.3f}")
    print(f"peer_queries {n_q}")


if __name__ == "__main__":
    main()
