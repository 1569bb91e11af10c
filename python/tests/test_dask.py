"""p3.dask on a local cluster of two worker processes (loopback only): the batch operations' bits for any
chunking, the sort key, caps whose bound holds for the computed distances, knn and within equal to brute force for
any partitioning, and the refusal of a worker whose bits differ."""

import subprocess
import sys

import dask.array as da
import distributed
import numpy as np
import pytest

import p3
from p3 import dask as p3dask


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                       local_directory=str(tmp_path_factory.mktemp("dask")))
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def bits(x):
    return np.ascontiguousarray(x, dtype=np.float64).view(np.uint64)


def same_bits(x, y):
    return np.shape(x) == np.shape(y) and bool((bits(x) == bits(y)).all())


def scaled(rng, units):
    """Raw representatives of unit points: random signs and magnitudes from 2^-30 to 2^30."""
    return units * (rng.choice([-1.0, 1.0], (len(units), 1)) * np.exp2(rng.integers(-30, 31, (len(units), 1))))


def uniform(n, seed):
    rng = np.random.default_rng(seed)
    return scaled(rng, rng.standard_normal((n, 4)))


def clustered(n, seed):
    """Tight clusters (spreads from 1e-9 to 1e-2 rad) plus exact duplicates, negated and power-of-two multiples of
    their points: many equal distances, so the ties decide the order."""
    rng = np.random.default_rng(seed)
    centres = rng.standard_normal((6, 4))
    spread = np.array([1e-9, 1e-6, 1e-4, 1e-3, 1e-2, 3e-2])
    which = rng.integers(0, 6, n)
    pts = centres[which] + rng.standard_normal((n, 4)) * spread[which, None]
    copies = rng.integers(0, n, n // 4)
    pts[rng.integers(0, n, n // 4)] = pts[copies] * rng.choice([-4.0, -1.0, 1.0, 0.5], (len(copies), 1))
    return pts


def chunked(a, sizes):
    return da.from_array(a, chunks=(tuple(sizes), 4))


# Mixed magnitudes, every 41st row special: the batch operations take anything, as p3's do.
_RNG = np.random.default_rng(5)
MIXED = _RNG.standard_normal((1037, 4)) * np.exp2(_RNG.integers(-8, 9, (1037, 4)))
MIXED[::41] = [np.nan, 0.0, np.inf, 5e-324]
OTHERS = MIXED[::-1].copy()
M = p3.PGL4([[0.5, -1.25, 3.0, 1e-3], [2.0, 0.1, -0.7, 4.0], [1.0 / 3.0, 8.0, 0.2, -1.0], [0.25, 0.0, 1.5, 2.0]])


@pytest.mark.parametrize("sizes", [(1037,), (149,) * 6 + (143,), (17,) * 60 + (9, 4, 0, 4), (1, 500, 36, 500)])
def test_the_batch_operations_give_the_single_process_bits_for_any_chunking(client, sizes):
    a, b = chunked(MIXED, sizes), chunked(OTHERS, (600, 437))
    moved, unit, distances = p3dask.transform_points(M, a), p3dask.normalize_points(a), p3dask.fs_distances(a, b)
    assert moved.chunks == a.chunks and unit.chunks == a.chunks and distances.chunks == (a.chunks[0],)
    moved, unit, distances = client.compute([moved, unit, distances], sync=True)
    assert same_bits(moved, p3.transform_points(M, MIXED))
    assert same_bits(unit, p3.normalize_points(MIXED))
    assert same_bits(distances, p3.fs_distances(MIXED, OTHERS))


def test_importing_p3_does_not_import_dask():
    code = "import sys, p3, p3.dask; assert 'dask' not in sys.modules and 'distributed' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True)


GOOD = da.ones((6, 4), chunks=(3, 4))
POINTS = uniform(40, 9)


@pytest.mark.parametrize("call, error, words", [
    (lambda: p3dask.transform_points(M, np.ones((3, 4))), TypeError, "points: expected a float64 dask array of "
     "shape (N, 4) chunked by rows, got ndarray"),
    (lambda: p3dask.normalize_points(GOOD.astype(np.float32)), TypeError, "got dtype float32"),
    (lambda: p3dask.normalize_points(da.ones((6, 3))), ValueError, "got shape (6, 3)"),
    (lambda: p3dask.normalize_points(GOOD.rechunk((3, 2))), ValueError, "got column chunks (2, 2)"),
    (lambda: p3dask.transform_points(M.data, GOOD), TypeError, "m: expected a p3.PGL4"),
    (lambda: p3dask.fs_distances(GOOD, da.ones((5, 4))), ValueError, "b has 5 rows but a has 6"),
    (lambda: p3dask.knn(POINTS, np.array([[1.0, 0, 0, 0], [0, 0, 0, 1e-16]]), 3), ValueError,
     "queries: row 1 (0.0, 0.0, 0.0, 1e-16) is not a usable point of P³: norm 1e-16 outside [1e-15, 1e150]"),
    (lambda: p3dask.knn(np.concatenate([POINTS, [[1.0, np.nan, 0, 0]]]), POINTS, 3, npartitions=4), ValueError,
     "points: row 40 (1.0, nan, 0.0, 0.0) is not a usable point of P³: not finite"),
    (lambda: p3dask.knn(chunked(np.concatenate([POINTS, [[1e200, 0, 0, 0]]]), (20, 21)), POINTS, 3), ValueError,
     "points: row 40 (1e+200, 0.0, 0.0, 0.0) is not a usable point"),
    (lambda: p3dask.knn(POINTS, POINTS, 0), ValueError, "k: expected a positive integer, got 0"),
    (lambda: p3dask.knn(POINTS, POINTS, 41), ValueError, "k = 41 but there are only 40 points"),
    (lambda: p3dask.within(POINTS, POINTS, float("nan")), ValueError, "radius: expected a number >= 0, got nan"),
    (lambda: p3dask.within(POINTS, POINTS, -0.5), ValueError, "got -0.5"),
    (lambda: p3dask.partition(POINTS, 0), ValueError, "npartitions: expected a positive integer, got 0"),
    (lambda: p3dask.bounding_cap(POINTS.astype(np.float32)), TypeError, "got dtype float32"),
])
def test_wrong_input_is_refused_with_one_line(client, call, error, words):
    with pytest.raises(error) as info:
        call()
    assert words in str(info.value) and "\n" not in str(info.value)


def test_the_sort_key_is_canonical_and_follows_a_continuous_curve():
    pts = uniform(5000, 3)
    keys = p3dask.sort_keys(pts)
    assert keys.dtype == np.uint64
    assert (p3dask.sort_keys(-pts) == keys).all() and (p3dask.sort_keys(pts * 2.0**-9) == keys).all()
    # Consecutive points in key order are close: far closer than random pairs.
    ordered = pts[np.argsort(keys, kind="stable")]
    steps = p3.fs_distances(ordered[:-1].copy(), ordered[1:].copy())
    assert np.median(steps) < 0.2 * np.median(p3.fs_distances(pts[:-1].copy(), pts[1:].copy()))
    # The curve visits every cell of its grid once, each next to the one before.
    n = 8
    grid = np.array(np.meshgrid(*[np.arange(n)] * 3, indexing="ij")).reshape(3, -1).astype(np.uint64)
    order = np.argsort(p3dask._hilbert3(grid[0], grid[1], grid[2], 3))
    assert (np.abs(np.diff(grid[:, order].astype(int), axis=1)).sum(axis=0) == 1).all()


def cap_cases():
    rng = np.random.default_rng(11)
    near = rng.standard_normal(4)
    yield "uniform", uniform(500, 1), uniform(300, 2)
    yield "tiny cluster", near + rng.standard_normal((300, 4)) * 1e-12, np.concatenate(
        [near + rng.standard_normal((200, 4)) * 1e-11, near + rng.standard_normal((100, 4)) * 1e-7])
    yield "cluster across the chart faces", scaled(rng, np.array([1.0, -1.0, 1e-3, 0.0]) + rng.standard_normal(
        (300, 4)) * 1e-3), scaled(rng, np.array([1.0, -1.0, 0.0, 0.0]) + rng.standard_normal((300, 4)) * 3e-3)
    yield "extreme scales", uniform(200, 4) * np.exp2(rng.integers(-20, 300, (200, 1))), \
        rng.standard_normal((100, 4)) * 1e-14


@pytest.mark.parametrize("name, pts, queries", cap_cases())
def test_a_cap_holds_its_points_and_its_bound_holds_for_the_computed_distances(name, pts, queries):
    cap = p3dask.bounding_cap(pts)
    centre = np.tile(cap.centre, (len(pts), 1))
    assert (p3.fs_distances(centre, pts) <= cap.radius).all() and cap.radius <= np.pi / 2
    queries = np.concatenate([queries, pts[:50]])
    bound = cap.lower_bounds(queries)
    exact = p3.fs_distances(np.repeat(queries, len(pts), axis=0), np.tile(pts, (len(queries), 1)))
    nearest = exact.reshape(len(queries), len(pts)).min(axis=1)
    assert (bound >= 0).all() and (bound <= nearest).all(), name
    # Not vacuous: far queries get most of their distance as the bound.
    far = nearest > 3 * cap.radius + 1e-6
    assert (bound[far] >= 0.5 * nearest[far]).all(), name


def brute_force(pts, queries):
    d = p3.fs_distances(np.repeat(queries, len(pts), axis=0), np.tile(pts, (len(queries), 1))).reshape(
        len(queries), len(pts))
    idx = np.broadcast_to(np.arange(len(pts)), d.shape)
    order = np.lexsort((idx, d), axis=1)
    return np.take_along_axis(d, order, axis=1), order


@pytest.mark.parametrize("data", [uniform(3000, 21), clustered(3000, 22)], ids=["uniform", "clustered"])
def test_knn_and_within_equal_brute_force_bit_for_bit_for_1_16_and_256_partitions(client, data):
    rng = np.random.default_rng(23)
    queries = np.concatenate([data[rng.integers(0, len(data), 60)] * -3.0, uniform(60, 24),
                              data[rng.integers(0, len(data), 60)] + rng.standard_normal((60, 4)) * 1e-5])
    d, order = brute_force(data, queries)
    points = chunked(data, (1000, 7, 993, 1000))
    radius = float(np.median(d[:, 9]))  # a distance that occurs: the boundary is included
    for npartitions in (1, 16, 256):
        index = p3dask.partition(points, npartitions)
        assert index.npartitions == npartitions and len(index) == len(data)
        for k in (1, 12):  # 12 is more than most of the 256 partitions hold
            found = p3dask.knn(index, queries, k)
            assert same_bits(found.distances, d[:, :k]) and (found.indices == order[:, :k]).all(), (npartitions, k)
        near = p3dask.within(index, queries, radius)
        counts = (d <= radius).sum(axis=1)
        assert (np.diff(near.offsets) == counts).all()
        assert same_bits(near.distances, np.concatenate([d[q, :c] for q, c in enumerate(counts)]))
        assert (near.indices == np.concatenate([order[q, :c] for q, c in enumerate(counts)])).all()


def test_empty_queries_and_points_give_empty_answers(client):
    assert p3dask.knn(POINTS, np.zeros((0, 4)), 3).indices.shape == (0, 3)
    assert [len(a) for a in p3dask.within(POINTS, np.zeros((0, 4)), 0.5)] == [1, 0, 0]
    assert p3dask.within(np.zeros((0, 4)), POINTS[:2], 0.5).offsets.tolist() == [0, 0, 0]
    everything = p3dask.within(POINTS, POINTS[:2], float("inf"))
    assert everything.offsets.tolist() == [0, 40, 80]


def test_the_caps_prune_most_partitions(client):
    data = uniform(40000, 31)
    queries = uniform(500, 32)
    stats = {}
    found = p3dask.knn(chunked(data, (20000, 20000)), queries, 8, npartitions=32, stats=stats)
    assert stats["pruned_fraction"] > 0.5 and stats["distance_evaluations"] < 0.1 * len(data) * len(queries), stats
    _, order = brute_force(data, queries[:40])
    assert (found.indices[:40] == order[:, :8]).all()


def corrupt_fs_distances():
    import numpy

    import p3

    original = p3.fs_distances

    def wrong(a, b, out=None):
        d = original(a, b, out)
        d.view(numpy.uint64)[3] ^= numpy.uint64(1)
        return d

    p3._right_fs_distances = original
    p3.fs_distances = wrong


def restore_fs_distances():
    import p3

    p3.fs_distances = p3._right_fs_distances


def test_every_worker_is_checked_and_one_with_other_bits_is_refused(client):
    workers = sorted(client.scheduler_info()["workers"])
    assert p3dask.check_workers(client) == workers
    client.run(corrupt_fs_distances, workers=[workers[1]])
    try:
        with pytest.raises(p3dask.WorkerMismatchError) as info:
            p3dask.check_workers(client)
    finally:
        client.run(restore_fs_distances, workers=[workers[1]])
    message = str(info.value)
    expected = p3.fs_distances(*p3dask._probe_inputs()[:512].reshape(2, 64, 4))[3]
    assert f"on 1 of 2 workers than on the client: {workers[1]} (fs_distances[3] = 0x" in message
    assert f"client 0x{int(bits(expected)):016x})" in message and workers[0] not in message and "\n" not in message
    assert p3dask.check_workers(client) == workers
