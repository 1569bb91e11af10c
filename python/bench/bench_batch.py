"""Times p3.transform_points and p3.fs_distances on a million points against the same C++ calls
(p3_python_batch_timing, on the same points, run in turns with the Python rows) and against plain numpy formulations of the same
arithmetic (np.einsum, np.arccos), and counts how many numpy results differ from p3's bits; then the import time
of p3. Medians over interleaved rounds: on a shared machine separate runs swing too much to compare.

    cmake --build build/default --target p3_python p3_python_batch_timing
    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_batch.py build/default/python/p3_python_batch_timing
"""

import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import p3

N = 1_000_000


def timed(f):
    t = time.perf_counter()
    f()
    return 1e3 * (time.perf_counter() - t)


def numpy_distances(a, b):
    q = np.abs(np.einsum("ni,ni->n", a, b)) / np.sqrt(np.einsum("ni,ni->n", a, a) * np.einsum("ni,ni->n", b, b))
    return np.arccos(np.minimum(q, 1.0))


def numpy_distances_norm(a, b):
    q = np.abs(np.einsum("ni,ni->n", a, b)) / (np.linalg.norm(a, axis=1) * np.linalg.norm(b, axis=1))
    return np.arccos(np.minimum(q, 1.0))


def main():
    program = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    rng = np.random.default_rng(7)
    a, b = rng.random((N, 4)) - 0.5, rng.random((N, 4)) - 0.5
    inputs = tempfile.NamedTemporaryFile(suffix=".f64")
    np.concatenate([a, b]).tofile(inputs.name)
    m = p3.pgl_translate_elliptic(1.0, 2.0, 3.0, 0.5) * p3.pgl_scale(2, 3, 4)
    mat = m.to_numpy()
    out = np.empty_like(a)
    dist = np.empty(N)
    rows = {k: [] for k in ("cpp transform", "p3 transform", "numpy transform", "numpy transform (a @ m.T)",
                            "cpp distances", "p3 distances", "numpy distances", "numpy distances (norm)")}
    for _ in range(rounds):
        lines = subprocess.run([program, inputs.name, "3"], check=True, capture_output=True, text=True).stdout.splitlines()
        rows["cpp transform"] += [float(x) for x in lines[0].split()[1:]]
        rows["cpp distances"] += [float(x) for x in lines[1].split()[1:]]
        # The same order as the C++ program's, so that the caches hold the same data when each call starts.
        for _ in range(3):
            rows["p3 transform"].append(timed(lambda: p3.transform_points(m, a, out=out)))
            rows["p3 distances"].append(timed(lambda: p3.fs_distances(a, b, out=dist)))
        for _ in range(3):
            rows["numpy transform"].append(timed(lambda: np.einsum("ij,nj->ni", mat, a)))
            rows["numpy transform (a @ m.T)"].append(timed(lambda: np.matmul(a, mat.T, out=out)))
            rows["numpy distances"].append(timed(lambda: numpy_distances(a, b)))
            rows["numpy distances (norm)"].append(timed(lambda: numpy_distances_norm(a, b)))
    med = {k: statistics.median(v) for k, v in rows.items()}
    for k, v in med.items():
        print(f"{k:26s} {v:8.2f} ms (median of {len(rows[k])})")
    for what in ("transform", "distances"):
        best = min(v for k, v in med.items() if k.startswith("numpy " + what))
        print(f"{what}: p3 / C++ = {med['p3 ' + what] / med['cpp ' + what]:.3f}, "
              f"best numpy / p3 = {best / med['p3 ' + what]:.2f}")
    moved = p3.transform_points(m, a)
    ours = p3.fs_distances(a, b)
    def differ(x):
        x = x.reshape(len(x), -1).view(np.uint64)
        return np.count_nonzero(np.any(x != np.asarray(ours if x.shape[1] == 1 else moved).reshape(len(x), -1)
                                       .view(np.uint64), axis=1))

    print("numpy results whose bits differ from p3's (of 1,000,000): "
          f"einsum transform {differ(np.einsum('ij,nj->ni', mat, a))}, a @ m.T {differ(a @ mat.T)}, "
          f"distances {differ(numpy_distances(a, b))}, with norm {differ(numpy_distances_norm(a, b))}")
    imports = []
    for _ in range(9):
        t = time.perf_counter()
        subprocess.run([sys.executable, "-c", "import p3"], check=True)
        imports.append(time.perf_counter() - t)
    baseline = []
    for _ in range(9):
        t = time.perf_counter()
        subprocess.run([sys.executable, "-c", "import numpy"], check=True)
        baseline.append(time.perf_counter() - t)
    print(f"python -c 'import p3': {1e3 * statistics.median(imports):.0f} ms; "
          f"python -c 'import numpy': {1e3 * statistics.median(baseline):.0f} ms (median of 9)")


if __name__ == "__main__":
    main()
