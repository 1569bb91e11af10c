"""p3.dask on a local cluster of worker processes (loopback only): knn of query points against a large point set on
1 and 2 workers (time, distance evaluations per second per worker, the fraction of (query, partition) pairs pruned,
evaluations per query), and the batch operations over many points split across 2 workers against the
single-process call, with plain Dask + numpy (einsum, arccos) beside them and how many of its results differ.

    cmake --build build/default --target p3_python
    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_dask.py knn 10000000 100000 256
    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_dask.py batch 100000000
"""

import sys
import tempfile
import time

import dask
import dask.array as da
import distributed
import numpy as np

import p3
from p3 import dask as p3dask

CHUNK = 1_000_000


def points_block(seed, n, kind):
    """n points: uniform on S³ (so in P³), or in 64 clusters of angular spreads from 1e-4 to 0.05 rad."""
    rng = np.random.default_rng(seed)
    if kind == "uniform":
        return rng.standard_normal((n, 4))
    centres = np.random.default_rng(12345).standard_normal((64, 4))
    centres /= np.linalg.norm(centres, axis=1)[:, None]
    spreads = np.geomspace(1e-4, 0.05, 64)
    which = rng.integers(0, 64, n)
    return centres[which] + rng.standard_normal((n, 4)) * spreads[which, None]


def points(n, kind, seed):
    sizes = [min(CHUNK, n - s) for s in range(0, n, CHUNK)]
    blocks = [da.from_delayed(dask.delayed(points_block)(seed * 100003 + j, size, kind), (size, 4), np.float64)
              for j, size in enumerate(sizes)]
    return da.concatenate(blocks)


def cluster(workers):
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                    dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                    local_directory=tempfile.mkdtemp(prefix="p3-dask-"), memory_limit=0)


def knn(n, m, npartitions):
    for kind in ("uniform", "clustered"):
        data = points(n, kind, 1)
        queries = points_block(7, m, kind)
        for workers in (1, 2):
            with cluster(workers) as c, distributed.Client(c) as client:
                p3dask.check_workers(client)
                start = time.perf_counter()
                index = p3dask.partition(data, npartitions)
                built = time.perf_counter() - start
                stats = {}
                start = time.perf_counter()
                found = p3dask.knn(index, queries, 8, stats=stats)
                took = time.perf_counter() - start
                evals = stats["distance_evaluations"]
                print(f"{kind:9s} N={n:.0e} M={m:.0e} P={npartitions} workers={workers}: partition {built:.1f} s, "
                      f"knn {took:.1f} s, {evals / took / workers / 1e6:.2f} M evaluations/s per worker, "
                      f"pruned {100 * stats['pruned_fraction']:.2f} % of {stats['pairs']} pairs, "
                      f"{evals / m:.0f} evaluations per query (brute force {n}), "
                      f"median 8th distance {np.median(found.distances[:, 7]):.3g}", flush=True)
                del index


def numpy_distances(a, b):
    q = np.abs(np.einsum("ni,ni->n", a, b)) / np.sqrt(np.einsum("ni,ni->n", a, a) * np.einsum("ni,ni->n", b, b))
    return np.arccos(np.minimum(q, 1.0))


def reversed_rows(block):
    return block[::-1].copy()


def batch(n):
    """Inputs persisted on the workers, b's blocks (a's rows reversed) computed where a's are, so that no block
    moves between workers; each result is reduced per chunk by a sum, so that no output is kept."""
    m = p3.pgl_translate_elliptic(1.0, 0.5, -0.25, 0.3)
    with cluster(2) as c, distributed.Client(c) as client:
        p3dask.check_workers(client)
        a = client.persist(points(n, "uniform", 2))
        distributed.wait(a)
        b = client.persist(a.map_blocks(reversed_rows))
        distributed.wait(b)
        rows = []
        for name, split in [("fs_distances", lambda: p3dask.fs_distances(a, b).sum()),
                            ("transform_points", lambda: p3dask.transform_points(m, a).sum()),
                            ("einsum + arccos", lambda: da.map_blocks(numpy_distances, a, b, drop_axis=1,
                                                                      dtype=np.float64).sum())]:
            best = np.inf
            for _ in range(2):
                start = time.perf_counter()
                split().compute()
                best = min(best, time.perf_counter() - start)
            rows.append((name, best))
        differ = (p3dask.fs_distances(a, b) != da.map_blocks(numpy_distances, a, b, drop_axis=1,
                                                             dtype=np.float64)).sum().compute()
        for name, took in rows:
            print(f"{name:16s} {n:.0e} points on 2 workers: {took:.2f} s ({n / took / 1e6:.1f} M/s), best of 2",
                  flush=True)
        print(f"einsum + arccos differs from p3's bits in {differ} of {n} ({100 * differ / n:.1f} %)", flush=True)
        # The single-process calls on the same points, gathered 1e7 points at a time, one call each.
        whole = transform = 0.0
        for first in range(0, n, 10 * CHUNK):
            pa = a[first:first + 10 * CHUNK].compute()
            pb = b[first:first + 10 * CHUNK].compute()
            start = time.perf_counter()
            p3.fs_distances(pa, pb).sum()
            whole += time.perf_counter() - start
            start = time.perf_counter()
            p3.transform_points(m, pa).sum()
            transform += time.perf_counter() - start
            del pa, pb
        print(f"single process (calls of 1e7 points, summed likewise): fs_distances {whole:.2f} s "
              f"({n / whole / 1e6:.1f} M/s), transform_points {transform:.2f} s ({n / transform / 1e6:.1f} M/s)")


if __name__ == "__main__":
    if sys.argv[1] == "knn":
        knn(int(float(sys.argv[2])), int(float(sys.argv[3])), int(sys.argv[4]))
    else:
        batch(int(float(sys.argv[2])))
