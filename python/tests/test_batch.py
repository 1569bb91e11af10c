"""The batch functions over numpy arrays: the single-value results bit for bit, in place without copies, the GIL
released, and every wrong array refused with a message naming what was given and what is needed."""

import threading
import time

import numpy as np
import pytest

import p3

SPECIALS = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, 1.7976931348623157e308, 2.0**511])


def mixed_points(n, seed):
    """Points of mixed magnitudes, every twentieth coordinate special (an odd count reaches the lanes' tails)."""
    rng = np.random.default_rng(seed)
    pts = rng.standard_normal((n, 4)) * np.exp2(rng.integers(-8, 9, (n, 4)))
    mask = rng.random((n, 4)) < 0.05
    pts[mask] = rng.choice(SPECIALS, mask.sum())
    return pts


def same_bits(x, y):
    x, y = np.asarray(x), np.asarray(y)
    return x.shape == y.shape and bool(np.all((x.view(np.uint64) == y.view(np.uint64)) | (np.isnan(x) & np.isnan(y))))


@pytest.fixture(scope="module")
def points():
    return mixed_points(1037, 1)


@pytest.fixture(scope="module")
def others():
    return mixed_points(1037, 2)


M = p3.PGL4([[0.5, -1.25, 3.0, 1e-3], [2.0, 0.1, -0.7, 4.0], [1.0 / 3.0, 8.0, 0.2, -1.0], [0.25, 0.0, 1.5, 2.0]])


def test_each_result_is_the_single_value_result(points, others):
    moved = p3.transform_points(M, points)
    assert same_bits(moved, [list(M * p3.HomVec4(*p)) for p in points])
    unit = p3.normalize_points(points)
    assert same_bits(unit, [list(p3.HomVec4(*p).normalize()) for p in points])
    distances = p3.fs_distances(points, others)
    assert same_bits(distances, [p3.fs_distance(p3.HomVec4(*a), p3.HomVec4(*b)) for a, b in zip(points, others)])
    matrices = points[:1036].reshape(-1, 4, 4)
    inverses, iterations, converged = p3.invert_matrices(matrices, 1e-9, 20)
    assert inverses.shape == (259, 4, 4) and iterations.dtype == np.uint32 and converged.dtype == np.bool_
    for k, rows in enumerate(matrices):
        report = p3.PGL4(rows).inverse_with_report(1e-9, 20)
        assert same_bits(inverses[k], report.inverse.to_numpy())
        assert (iterations[k], converged[k]) == (report.iterations, report.converged)


def test_outputs_are_written_in_place_and_returned(points, others):
    work = points.copy()
    expected = p3.transform_points(M, points)
    assert p3.transform_points(M, work, out=work) is work and same_bits(work, expected)
    assert p3.normalize_points(work, out=work) is work and same_bits(work, p3.normalize_points(expected))
    out = np.full(len(points), -1.0)
    assert p3.fs_distances(points, others, out=out) is out
    assert same_bits(out, p3.fs_distances(points, others))
    # A view with the right layout is written through to its base.
    base = np.zeros((2 * len(points), 4))
    p3.transform_points(M, points, out=base[len(points):])
    assert same_bits(base[len(points):], expected) and not base[:len(points)].any()


def test_empty_arrays_give_empty_results():
    empty = np.zeros((0, 4))
    assert p3.transform_points(M, empty).shape == (0, 4)
    assert p3.fs_distances(empty, empty).shape == (0,)
    assert [a.shape for a in p3.invert_matrices(np.zeros((0, 4, 4)), 0.0, 5)] == [(0, 4, 4), (0,), (0,)]


def readonly(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def misaligned(n):
    raw = np.zeros(n * 32 + 8, dtype=np.uint8)[1:1 + n * 32]
    return raw.view(np.float64).reshape(n, 4)


GOOD = np.ones((3, 4))


@pytest.mark.parametrize("call, error, words", [
    (lambda: p3.transform_points(M, GOOD.astype(np.float32)), TypeError, "points: expected a float64 array of "
     "shape (N, 4), got dtype float32"),
    (lambda: p3.transform_points(M, GOOD.astype(np.int64)), TypeError, "got dtype int64"),
    (lambda: p3.transform_points(M, GOOD.astype(">f8")), TypeError, "got dtype >f8"),
    (lambda: p3.transform_points(M, GOOD.tolist()), TypeError, "got list"),
    (lambda: p3.transform_points(M, np.ones((3, 3))), ValueError, "got shape (3, 3)"),
    (lambda: p3.transform_points(M, np.ones(4)), ValueError, "got shape (4,)"),
    (lambda: p3.transform_points(M, np.ones((4, 8))[:, ::2]), ValueError, "in C order"),
    (lambda: p3.transform_points(M, np.asfortranarray(GOOD)), ValueError, "in C order"),
    (lambda: p3.transform_points(M, misaligned(3)), ValueError, "misaligned"),
    (lambda: p3.transform_points(M, GOOD, out=readonly(GOOD)), ValueError, "out: expected a float64 array of "
     "shape (N, 4), writeable, got a read-only one"),
    (lambda: p3.transform_points(M, GOOD, out=np.ones((2, 4))), ValueError, "out has 2 rows but points has 3"),
    (lambda: p3.normalize_points(GOOD, out=np.ones((3, 4), dtype=np.float32)), TypeError, "out: expected"),
    (lambda: p3.fs_distances(GOOD, np.ones((4, 4))), ValueError, "b has 4 rows but a has 3"),
    (lambda: p3.fs_distances(GOOD, GOOD, out=np.ones((3, 1))), ValueError, "out: expected a float64 array of "
     "shape (N,), got shape (3, 1)"),
    (lambda: p3.invert_matrices(np.ones((2, 16)), 0.0, 5), ValueError, "matrices: expected a float64 array of "
     "shape (N, 4, 4), got shape (2, 16)"),
    (lambda: p3.invert_matrices(np.ones((2, 4, 4)).transpose(0, 2, 1), 0.0, 5), ValueError, "in C order"),
])
def test_a_wrong_array_is_refused_and_nothing_is_written(call, error, words):
    before = GOOD.copy()
    with pytest.raises(error) as info:
        call()
    assert words in str(info.value) and "\n" not in str(info.value)
    assert np.array_equal(GOOD, before)


def test_overlapping_input_and_output_are_refused():
    buffer = np.zeros((5, 4))
    with pytest.raises(ValueError, match="overlap"):
        p3.transform_points(M, buffer[1:], out=buffer[:4])
    pts = np.zeros((2, 4))
    with pytest.raises(ValueError, match="overlap"):
        p3.fs_distances(pts, pts, out=pts.reshape(-1)[:2])


def longest_pause_during(call):
    """Runs call() on another thread while this one keeps taking the time: the longest pause between this
    thread's readings while the call ran, and how long it ran."""
    window = []
    started = threading.Event()

    def work():
        started.set()
        start = time.perf_counter()
        call()
        window.extend([start, time.perf_counter()])

    worker = threading.Thread(target=work)
    ticks = []
    worker.start()
    started.wait()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    inside = [window[0]] + [t for t in ticks if window[0] < t < window[1]] + [window[1]]
    return max(later - earlier for earlier, later in zip(inside, inside[1:])), window[1] - window[0]


def test_the_gil_is_released_while_a_batch_runs():
    a = np.random.default_rng(3).standard_normal((1 << 21, 4))
    b = a[::-1].copy()
    # Held through the call, the GIL would pause this thread for the whole call; released, it keeps ticking
    # (a busy machine may still pause it now and then, so three tries).
    results = []
    for _ in range(3):
        pause, duration = longest_pause_during(lambda: p3.fs_distances(a, b))
        results.append(f"{pause:.4f} s of {duration:.4f} s")
        if pause < 0.5 * duration:
            return
    pytest.fail("this thread paused while the call ran: " + ", ".join(results))
