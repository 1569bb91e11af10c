"""Point clouds in P³ on Dask: the batch operations over Dask arrays, partitions that know the geometry of P³,
exact nearest neighbours and range queries by Fubini–Study distance, and a check that every worker of a cluster
computes p3's bits.

Dask is imported when a function here is first used, not when p3 is imported. Arrays of points are float64 of
shape (N, 4), one point (x, y, z, w) a row, chunked by rows only. Every distance that decides an answer is
p3.fs_distances's bits, and ties are broken by the point's index, so the answers do not depend on the chunking,
the partitioning or the number of workers.
"""

from __future__ import annotations

from typing import Any, NamedTuple

__all__ = ["transform_points", "normalize_points", "fs_distances", "sort_keys", "Cap", "bounding_cap",
           "PartitionedPoints", "partition", "knn", "Neighbours", "within", "WithinResult", "check_workers",
           "WorkerMismatchError"]

# Bits per axis of the 3-dimensional Hilbert curve in each affine chart; 2 bits above them hold the chart.
_CURVE_BITS = 20
# Points per leaf inside a partition: the unit that is pruned or searched whole.
_LEAF = 32
# Queries searched at once inside a partition (bounds the queries × leaves matrix).
_QUERY_BATCH = 2048
# Index of the padding slots that fill a partition's last leaf; sorts after every real index.
_SENTINEL = (1 << 62)
# Rows whose norm lies outside [_NORM_MIN, _NORM_MAX] are refused: below, fs_distance calls them 0 from every
# point; above, the squares of the norm and the products of two norms overflow.
_NORM_MIN = 1e-15
_NORM_MAX = 1e150
# Padding of the cap bounds, far above the rounding they cover (the computed cosines in fs_distance and in the
# bounds are each within about 15 units of 2^-53 of the exact ones; the kernel's acos is within 1 ulp).
_COS_PAD = 1e-13
_ANGLE_SHRINK = 1e-12


class WorkerMismatchError(RuntimeError):
    """A worker's p3 computes other bits than the client's, or cannot run the probe at all."""


# --- validation ------------------------------------------------------------------------------------------------


def _dask_rows(x, name):
    """x checked as a float64 Dask array of shape (N, 4) chunked by rows."""
    import dask.array as da

    if not isinstance(x, da.Array):
        raise TypeError(f"{name}: expected a float64 dask array of shape (N, 4) chunked by rows, got "
                        f"{type(x).__name__} (for a numpy array use p3 itself, or dask.array.from_array)")
    if x.dtype.str != "<f8":
        raise TypeError(f"{name}: expected a float64 dask array of shape (N, 4) chunked by rows, got dtype {x.dtype}")
    if x.ndim != 2 or x.shape[1] != 4:
        raise ValueError(f"{name}: expected a float64 dask array of shape (N, 4) chunked by rows, got shape "
                         f"{x.shape}")
    if len(x.chunks[1]) != 1:
        raise ValueError(f"{name}: expected a float64 dask array of shape (N, 4) chunked by rows, got column chunks "
                         f"{x.chunks[1]} (rechunk with .rechunk({{1: 4}}))")
    return x


def _kernel_norms(a):
    """The kernel's HomVec4::norm of every row, bit for bit: sqrt(((x·x + y·y) + z·z) + w·w)."""
    import numpy as np

    return np.sqrt(((a[:, 0] * a[:, 0] + a[:, 1] * a[:, 1]) + a[:, 2] * a[:, 2]) + a[:, 3] * a[:, 3])


def _points_block(a, name, first=0):
    """a as a C-contiguous float64 (n, 4) array of usable points; a bad row raises ValueError naming it."""
    import numpy as np

    if not isinstance(a, np.ndarray):
        raise TypeError(f"{name}: expected a float64 array of shape (N, 4), got {type(a).__name__}")
    if a.dtype.str != "<f8":
        raise TypeError(f"{name}: expected a float64 array of shape (N, 4), got dtype {a.dtype}")
    if a.ndim != 2 or a.shape[1] != 4:
        raise ValueError(f"{name}: expected a float64 array of shape (N, 4), got shape {a.shape}")
    a = _ready(a)
    with np.errstate(over="ignore", invalid="ignore", under="ignore"):
        norms = _kernel_norms(a)
        bad = ~(np.isfinite(a).all(axis=1) & (norms >= _NORM_MIN) & (norms <= _NORM_MAX))
    if bad.any():
        row = int(np.argmax(bad))
        what = "not finite" if not np.isfinite(a[row]).all() else f"norm {norms[row]:.3g} outside [1e-15, 1e150]"
        raise ValueError(f"{name}: row {first + row} ({', '.join(repr(float(v)) for v in a[row])}) is not a usable "
                         f"point of P³: {what}")
    return a


def _units(a):
    """Unit representatives of rows already checked by _points_block."""
    return a / _kernel_norms(a)[:, None]


# --- the batch operations --------------------------------------------------------------------------------------


def _ready(block):
    """block as the kernel reads it: C order and aligned. Arrays that arrive from another process can sit at any
    byte offset in the message that carried them; those are copied."""
    import numpy as np

    if block.flags.c_contiguous and block.flags.aligned:
        return block
    return np.array(block, order="C", copy=True)


def _transform_block(block, data):
    import p3

    return p3.transform_points(p3.PGL4.init(data), _ready(block))


def _normalize_block(block):
    import p3

    return p3.normalize_points(_ready(block))


def _distances_block(a, b):
    import p3

    return p3.fs_distances(_ready(a), _ready(b))


def transform_points(m, points):
    """Lazily, m.apply(points[i]) for every row of a float64 dask array of shape (N, 4) chunked by rows: a dask
    array of the same shape and chunks whose blocks are p3.transform_points's bits."""
    import p3

    if not isinstance(m, p3.PGL4):
        raise TypeError(f"m: expected a p3.PGL4, got {type(m).__name__}")
    points = _dask_rows(points, "points")
    # The matrix travels as its 16 doubles: PGL4.init rebuilds the same bits on the worker.
    return points.map_blocks(_transform_block, tuple(m.data), dtype=points.dtype, meta=None)


def normalize_points(points):
    """Lazily, points[i].normalize() for every row of a float64 dask array of shape (N, 4) chunked by rows."""
    points = _dask_rows(points, "points")
    return points.map_blocks(_normalize_block, dtype=points.dtype)


def fs_distances(a, b):
    """Lazily, fs_distance(a[i], b[i]) for float64 dask arrays of shape (N, 4) chunked by rows: a dask array of
    shape (N,) chunked as a (b is rechunked to a's rows where they differ)."""
    import numpy as np

    a = _dask_rows(a, "a")
    b = _dask_rows(b, "b")
    if a.shape[0] != b.shape[0]:
        raise ValueError(f"b has {b.shape[0]} rows but a has {a.shape[0]}")
    if b.chunks[0] != a.chunks[0]:
        b = b.rechunk({0: a.chunks[0]})

    return a.map_blocks(_distances_block, b, drop_axis=1, dtype=np.float64)


# --- the sort key ----------------------------------------------------------------------------------------------


def _hilbert3(x, y, z, bits):
    """Index along the 3-dimensional Hilbert curve of cells (x, y, z), each coordinate a uint64 array in
    [0, 2^bits) (Skilling's transpose algorithm, vectorised)."""
    import numpy as np

    X = [x.astype(np.uint64), y.astype(np.uint64), z.astype(np.uint64)]
    one = np.uint64(1)
    q = one << np.uint64(bits - 1)
    while q > one:
        p = q - one
        for i in range(3):
            high = (X[i] & q) != 0
            X[0] = np.where(high, X[0] ^ p, X[0])
            t = np.where(high, np.uint64(0), (X[0] ^ X[i]) & p)
            X[0] = X[0] ^ t
            X[i] = X[i] ^ t
        q >>= one
    X[1] = X[1] ^ X[0]
    X[2] = X[2] ^ X[1]
    t = np.zeros_like(X[0])
    q = one << np.uint64(bits - 1)
    while q > one:
        t = np.where((X[2] & q) != 0, t ^ (q - one), t)
        q >>= one
    X = [v ^ t for v in X]
    h = np.zeros_like(X[0])
    for b in range(bits - 1, -1, -1):
        for i in range(3):
            h = (h << one) | ((X[i] >> np.uint64(b)) & one)
    return h


def _keys(a):
    import numpy as np

    chart = np.argmax(np.abs(a), axis=1)
    rows = np.arange(len(a))[:, None]
    # The three other coordinates, in order, divided by the largest: in [-1, 1] whatever the scale and sign.
    others = np.array([[1, 2, 3], [0, 2, 3], [0, 1, 3], [0, 1, 2]])[chart]
    ratios = a[rows, others] / a[rows[:, 0], chart][:, None]
    side = 1 << _CURVE_BITS
    cells = np.clip(np.floor((ratios + 1.0) * (0.5 * side)), 0, side - 1).astype(np.uint64)
    curve = _hilbert3(cells[:, 0], cells[:, 1], cells[:, 2], _CURVE_BITS)
    return (chart.astype(np.uint64) << np.uint64(3 * _CURVE_BITS)) | curve


def _checked_keys(block):
    return _keys(_points_block(block, "points"))


def sort_keys(points):
    """The sort key of every row of a float64 array of shape (N, 4) (numpy, or dask chunked by rows): uint64.

    The representative is made canonical by dividing by the coordinate of largest magnitude (the first of equal
    ones), which picks the affine chart where the point lies deepest, independent of scale and sign; the key is
    that chart in the top bits, then the Hilbert index of the three ratios, each in [-1, 1], on a 2^20 grid.
    Points near each other in P³ get near keys, apart from where the curve or a chart's face cuts between them.
    Rows that are not finite or whose norm is outside [1e-15, 1e150] raise ValueError."""
    import dask.array as da

    if isinstance(points, da.Array):
        points = _dask_rows(points, "points")
        import numpy as np

        return points.map_blocks(_checked_keys, drop_axis=1, dtype=np.uint64)
    return _keys(_points_block(points, "points"))


# --- caps ------------------------------------------------------------------------------------------------------


def _caps(units):
    """Centre and cosine of the radius, lowered by the padding, of each group of unit rows: units of shape
    (G, n, 4) give centres (G, 4) and cosines (G,) with |<p, c>| >= cosine for every row p of the group."""
    import numpy as np

    scatter = np.einsum("gni,gnj->gij", units, units)
    _, vectors = np.linalg.eigh(scatter)
    centres = vectors[:, :, 3]
    centres = centres / np.sqrt((centres * centres).sum(axis=1))[:, None]
    cosines = np.abs(np.einsum("gni,gi->gn", units, centres)).min(axis=1) - _COS_PAD
    return centres, cosines


def _bounds_from(a, cosines):
    """Lower bounds on fs_distances(q, p) for p in a cap, from a = |<q, centre>| for unit q and the cap's cosine.

    The exact angle to any point of the cap is at least acos(a) - acos(b), whose cosine is
    a·b + sqrt(1 - a²)·sqrt(1 - b²). a is raised and b lowered by the padding, the square roots are formed as
    sqrt((1 - x)(1 + x)) (a few units of rounding, even near 1), and the resulting upper bound on the cosine
    fs_distance computes is raised again before acos, which is then shrunk: the bound holds for the computed
    distances, not only the exact ones."""
    import numpy as np

    a = np.minimum(a + _COS_PAD, 1.0)
    b = np.clip(cosines, 0.0, 1.0)
    with np.errstate(invalid="ignore"):
        upper = a * b + np.sqrt((1.0 - a) * (1.0 + a)) * np.sqrt((1.0 - b) * (1.0 + b))
    upper = np.minimum(upper * (1.0 + 1e-14) + _COS_PAD, 1.0)
    upper = np.where(a >= b, 1.0, upper)
    return np.arccos(upper) * (1.0 - _ANGLE_SHRINK)


def _lower_bounds(qunits, centres, cosines, closeness=False):
    """For unit queries (m, 4) and caps (l,): a lower bound on fs_distances(q, p) for every p of each cap, (m, l),
    and with closeness the cosines |<q, centre>| as well, which order the caps a query lies inside (whose bounds
    are all 0)."""
    import numpy as np

    a = np.abs(qunits @ centres.T)
    lower = _bounds_from(a, cosines[None, :])
    return (lower, a) if closeness else lower


def _leaves_in_reach(part, units, closeness, limit, exclude=None):
    """The (query row, leaf) pairs whose bound does not exceed limit[row], apart from the leaves in exclude.

    A cheap test comes first: a leaf whose centre is farther than the partition's largest leaf radius plus the limit
    (and a margin far above the bound's padding) cannot be in reach; the bound is computed for the rest only."""
    import numpy as np

    reach = np.arccos(np.clip(part["cosines"].min(initial=1.0), 0.0, 1.0))
    threshold = np.cos(np.minimum(reach + limit + 1e-5, np.pi / 2)) - 1e-12
    mask = closeness >= threshold[:, None]
    if exclude is not None:
        mask[np.arange(len(mask))[:, None], exclude] = False
    rows, leaves = np.nonzero(mask)
    return _pairs_in_reach(part, units, rows, leaves, limit)


def _pairs_in_reach(part, units, rows, leaves, limit):
    import numpy as np

    a = np.abs(np.einsum("ni,ni->n", units[rows], part["centres"][leaves]))
    keep = _bounds_from(a, part["cosines"][leaves]) <= limit[rows]
    return rows[keep], leaves[keep]


class Cap:
    """A bounding cap of points of P³: a unit centre and an angular radius (radians, rounded up) such that every
    point, as either representative, lies within radius of the centre or of its antipode, as fs_distance computes
    it as well as exactly."""

    def __init__(self, centre, cosine):
        import numpy as np

        self.centre = np.asarray(centre, dtype=np.float64)
        self._cosine = float(cosine)
        self.radius = float(min(np.arccos(np.clip(self._cosine, 0.0, 1.0)) * (1.0 + 1e-12), np.pi / 2))

    def lower_bounds(self, queries):
        """For a float64 array of query points (M, 4): a float64 array (M,) no greater than fs_distances(q, p)
        (p3's computed bits) for any point p of the cap."""
        import numpy as np

        q = _points_block(queries, "queries")
        return _lower_bounds(_units(q), self.centre[None, :], np.array([self._cosine]))[:, 0]

    def __repr__(self):
        return f"Cap(centre={self.centre.tolist()}, radius={self.radius!r})"


def bounding_cap(points):
    """The Cap of a float64 array (N >= 1, 4) of points: its centre is the principal axis of the unit
    representatives (the same for either sign of each), its radius the largest angle from it, padded."""
    p = _points_block(points, "points")
    if len(p) == 0:
        raise ValueError("points: a cap needs at least one point")
    centres, cosines = _caps(_units(p)[None])
    return Cap(centres[0], cosines[0])


# --- partitions ------------------------------------------------------------------------------------------------


class PartitionedPoints:
    """Points split into partitions of consecutive sort keys, held by Dask (persisted where the scheduler keeps
    data: on the workers of a distributed.Client), with a bounding cap per partition on the client. Made by
    partition(); knn and within take it in place of the points to search the same points many times."""

    def __init__(self, parts, centres, cosines, sizes):
        self.parts = parts
        self.centres = centres
        self.cosines = cosines
        self.sizes = sizes

    @property
    def npartitions(self) -> int:
        return len(self.parts)

    def __len__(self):
        return int(self.sizes.sum())

    def caps(self):
        """The Cap of every non-empty partition, None for an empty one."""
        return [Cap(c, b) if n else None for c, b, n in zip(self.centres, self.cosines, self.sizes)]


def _keyed_block(block, first):
    import numpy as np

    pts = _points_block(block, "points", first)
    return {"points": pts, "keys": _keys(pts), "index": np.arange(first, first + len(pts), dtype=np.int64)}


def _sample(keyed, stride):
    first = int(keyed["index"][0]) if len(keyed["index"]) else 0
    return keyed["keys"][(-first) % stride::stride]


def _split(keyed, bounds):
    import numpy as np

    which = np.searchsorted(bounds, keyed["keys"], side="right")
    order = np.argsort(which, kind="stable")
    edges = np.searchsorted(which[order], np.arange(len(bounds) + 2))
    return [{k: v[order[edges[j]:edges[j + 1]]] for k, v in keyed.items()} for j in range(len(bounds) + 1)]


def _assemble(pieces):
    """One partition from its pieces: sorted by (key, index), padded to whole leaves, with each leaf's cap."""
    import numpy as np

    pts = np.concatenate([p["points"] for p in pieces])
    keys = np.concatenate([p["keys"] for p in pieces])
    index = np.concatenate([p["index"] for p in pieces])
    n = len(pts)
    if n == 0:
        return {"n": 0, "points": np.zeros((0, _LEAF, 4)), "index": np.zeros((0, _LEAF), np.int64),
                "centres": np.zeros((0, 4)), "cosines": np.zeros(0), "centre": np.zeros(4), "cosine": 1.0}
    order = np.lexsort((index, keys))
    pts, index = pts[order], index[order]
    leaves = -(-n // _LEAF)
    pad = leaves * _LEAF - n
    # The padding repeats the last point, so it changes no cap; its index marks it for the search to drop.
    pts = np.ascontiguousarray(np.concatenate([pts, np.repeat(pts[-1:], pad, axis=0)]).reshape(leaves, _LEAF, 4))
    index = np.concatenate([index, np.full(pad, _SENTINEL, np.int64)]).reshape(leaves, _LEAF)
    units = _units(pts.reshape(-1, 4)).reshape(leaves, _LEAF, 4)
    centres, cosines = _caps(units)
    centre, cosine = _caps(units.reshape(1, -1, 4))
    return {"n": n, "points": pts, "index": index, "centres": centres, "cosines": cosines, "centre": centre[0],
            "cosine": float(cosine[0])}


def _summary(part):
    return part["n"], part["centre"], part["cosine"]


def partition(points, npartitions):
    """Splits points (a float64 array (N, 4): numpy, or dask chunked by rows) into npartitions partitions of
    consecutive sort keys (boundaries at quantiles of the keys; equal keys stay together), persisted by Dask, each
    with its bounding cap, and within each partition leaves of 32 points with caps of their own."""
    import dask
    import dask.array as da
    import numpy as np

    if not isinstance(npartitions, (int, np.integer)) or isinstance(npartitions, bool) or npartitions < 1:
        raise ValueError(f"npartitions: expected a positive integer, got {npartitions!r}")
    npartitions = int(npartitions)
    if isinstance(points, da.Array):
        points = _dask_rows(points, "points")
    else:
        points = _points_block(points, "points")
        points = da.from_array(points, chunks=(max(1, -(-len(points) // max(1, min(npartitions, 16)))), 4))
    blocks = points.to_delayed().ravel()
    firsts = np.concatenate([[0], np.cumsum(points.chunks[0])[:-1]]).astype(np.int64)
    keyed = dask.persist(*[dask.delayed(_keyed_block)(b, int(f)) for b, f in zip(blocks, firsts)])
    total = int(sum(points.chunks[0]))
    stride = max(1, total // max(100 * npartitions, 1_000_000))
    samples = np.sort(np.concatenate(dask.compute(*[dask.delayed(_sample)(k, stride) for k in keyed]) +
                                     (np.zeros(0, np.uint64),)))
    bounds = samples[(np.arange(1, npartitions) * len(samples)) // npartitions] if len(samples) else \
        np.zeros(npartitions - 1, np.uint64)
    splits = [dask.delayed(_split, nout=npartitions)(k, bounds) for k in keyed]
    parts = dask.persist(*[dask.delayed(_assemble)([s[j] for s in splits]) for j in range(npartitions)])
    summaries = dask.compute(*[dask.delayed(_summary)(p) for p in parts])
    sizes = np.array([s[0] for s in summaries], dtype=np.int64)
    centres = np.array([s[1] for s in summaries]).reshape(-1, 4)
    cosines = np.array([s[2] for s in summaries])
    return PartitionedPoints(list(parts), centres, cosines, sizes)


# --- the searches ----------------------------------------------------------------------------------------------


def _pair_distances(part, queries, rows, leaves):
    """fs_distances between queries[rows[n]] and every point of leaf leaves[n]: (len(rows), _LEAF) distances and
    the points' indices, padding slots at infinity. In pieces of about a million evaluations."""
    import numpy as np

    import p3

    size = part["points"].shape[1]
    d = np.empty((len(rows), size))
    step = max(1, (1 << 20) // size)
    for first in range(0, len(rows), step):
        r, l = rows[first:first + step], leaves[first:first + step]
        qq = np.repeat(queries[r], size, axis=0)
        p3.fs_distances(qq, part["points"][l].reshape(-1, 4), out=d[first:first + step].reshape(-1))
    ids = part["index"][leaves]
    d[ids == _SENTINEL] = np.inf
    return d, ids


def _keep_best(best_d, best_i, rows, d, ids, limit, k):
    """best (m, k) merged with the candidates (rows[n], d[n, j], ids[n, j]) no farther than limit[rows[n]] (the
    others cannot enter): the k smallest (distance, index) of each row."""
    import numpy as np

    m = len(best_d)
    # A candidate beyond the k-th smallest of its own leaf has k better ones beside it.
    within_leaf = np.partition(d, k - 1, axis=1)[:, k - 1] if d.shape[1] > k else np.full(len(d), np.inf)
    r, j = np.nonzero(d <= np.minimum(limit[rows], within_leaf)[:, None])
    q = np.concatenate([np.repeat(np.arange(m), k), rows[r]])
    dd = np.concatenate([best_d.ravel(), d[r, j]])
    ii = np.concatenate([best_i.ravel(), ids[r, j]])
    order = np.lexsort((ii, dd, q))
    q = q[order]
    starts = np.searchsorted(q, np.arange(m))
    keep = order[(np.arange(len(q)) - starts[q]) < k]
    return dd[keep].reshape(m, k), ii[keep].reshape(m, k)


def _search(part, queries, k, bounds, radius):
    """Inside one partition: for k, the k nearest (distance, index) of each query, leaves pruned against
    min(bound, the k-th found so far); for radius, every (query row, index, distance) within it.

    Each query first takes the leaf whose centre is nearest, then the next three, then every other leaf whose bound
    does not exceed the k-th distance found by then; each step is one vectorised pass over all queries of a
    batch."""
    import numpy as np

    units = _units(queries)
    evaluations = 0
    found = ([], [], [])
    if k:
        best_d = np.full((len(queries), k), np.inf)
        best_i = np.full((len(queries), k), _SENTINEL, np.int64)
    nleaves = len(part["centres"])
    for first in range(0, len(queries), _QUERY_BATCH):
        q = queries[first:first + _QUERY_BATCH]
        m = len(q)
        u = units[first:first + _QUERY_BATCH]
        closeness = np.abs(u @ part["centres"].T)
        if not k:
            rows, leaves = _leaves_in_reach(part, u, closeness, np.full(m, radius))
            d, ids = _pair_distances(part, q, rows, leaves)
            evaluations += d.size
            hit_r, hit_j = np.nonzero((d <= radius) & (ids != _SENTINEL))
            found[0].append(rows[hit_r] + first)
            found[1].append(ids[hit_r, hit_j])
            found[2].append(d[hit_r, hit_j])
            continue
        # The sixteen leaves with the nearest centres, nearest first, in steps of 1, 3 and 12, then all the others
        # still in reach: each step's k-th distance prunes the next.
        few = min(16, nleaves)
        nearest = np.argpartition(-closeness, few - 1, axis=1)[:, :few]
        nearest = np.take_along_axis(nearest, np.argsort(-np.take_along_axis(closeness, nearest, axis=1), axis=1),
                                     axis=1)
        bd = np.full((m, k), np.inf)
        bi = np.full((m, k), _SENTINEL, np.int64)
        limit = bounds[first:first + _QUERY_BATCH].copy()
        for step in (slice(0, 1), slice(1, 4), slice(4, 16), None):
            if step is not None:
                width = nearest[:, step].shape[1]
                if width == 0:
                    continue
                rows, leaves = _pairs_in_reach(part, u, np.repeat(np.arange(m), width), nearest[:, step].ravel(),
                                               limit)
            else:
                rows, leaves = _leaves_in_reach(part, u, closeness, limit, nearest)
            if len(rows) == 0:
                continue
            d, ids = _pair_distances(part, q, rows, leaves)
            evaluations += d.size
            bd, bi = _keep_best(bd, bi, rows, d, ids, limit, k)
            limit = np.minimum(limit, bd[:, k - 1])
        best_d[first:first + m], best_i[first:first + m] = bd, bi
    if k:
        return best_d, best_i, evaluations
    empty = (np.zeros(0, np.int64), np.zeros(0, np.int64), np.zeros(0))
    return tuple(np.concatenate([e] + f) for e, f in zip(empty, found)) + (evaluations,)


class Neighbours(NamedTuple):
    """knn's answer: distances (M, k) float64 ascending, and indices (M, k) int64 of the points (rows of the
    array given to knn or partition)."""

    distances: Any
    indices: Any


class WithinResult(NamedTuple):
    """within's answer in compressed rows: the points within the radius of query q are
    indices[offsets[q]:offsets[q + 1]], at distances[offsets[q]:offsets[q + 1]], by (distance, index)."""

    offsets: Any
    indices: Any
    distances: Any


def _index_and_queries(points, queries, npartitions):
    import dask.array as da
    import numpy as np

    if isinstance(queries, da.Array):
        queries = _dask_rows(queries, "queries").compute()
    queries = _points_block(queries, "queries")
    if not isinstance(points, PartitionedPoints):
        if npartitions is None:
            npartitions = points.numblocks[0] if isinstance(points, da.Array) else 1
        points = partition(points, npartitions)
    lower = np.full((len(queries), points.npartitions), np.inf)
    closeness = np.full((len(queries), points.npartitions), -np.inf)
    full = np.nonzero(points.sizes)[0]
    lower[:, full], closeness[:, full] = _lower_bounds(_units(queries), points.centres[full], points.cosines[full],
                                                       True)
    return points, queries, lower, closeness


def _merge(query_ids, distances, indices, count):
    import numpy as np

    order = np.lexsort((indices, distances, query_ids))
    return query_ids[order], distances[order], indices[order], np.searchsorted(query_ids[order], np.arange(count + 1))


def knn(points, queries, k, npartitions=None, stats=None):
    """The k nearest points of every query by Fubini–Study distance, exactly: p3.fs_distances's bits, ties broken
    by the smaller index. points: a PartitionedPoints, or a float64 array (N, 4), numpy or dask chunked by rows,
    partitioned here into npartitions (default: one per chunk); queries: a float64 array (M, 4), numpy or dask.
    Partitions and leaves whose cap bound exceeds the k-th distance found are skipped. stats: a dict to receive
    the distance evaluations and the fraction of (query, partition) pairs pruned. Returns Neighbours."""
    import dask
    import numpy as np

    if not isinstance(k, (int, np.integer)) or isinstance(k, bool) or k < 1:
        raise ValueError(f"k: expected a positive integer, got {k!r}")
    k = int(k)
    index, queries, lower, closeness = _index_and_queries(points, queries, npartitions)
    if k > len(index):
        raise ValueError(f"k = {k} but there are only {len(index)} points")
    m = len(queries)
    # Of the partitions nearest by bound (often several at 0), the one whose centre is nearest.
    home = np.argmax(np.where(lower == lower.min(axis=1, initial=np.inf)[:, None], closeness, -np.inf), axis=1)
    # First each query's most promising partition, for a k-th distance to prune the others with.
    first = [(j, np.nonzero(home == j)[0]) for j in range(index.npartitions)]
    first = [(j, rows) for j, rows in first if len(rows)]
    inf = np.full(m, np.inf)
    done = dask.compute(*[dask.delayed(_search)(index.parts[j], queries[rows], k, inf[rows], None)
                          for j, rows in first])
    best_d = np.full((m, k), np.inf)
    best_i = np.full((m, k), _SENTINEL, np.int64)
    evaluations = 0
    for (j, rows), (d, i, e) in zip(first, done):
        best_d[rows], best_i[rows] = d, i
        evaluations += e
    kth = best_d[:, k - 1]
    visit = (lower <= kth[:, None]) & (index.sizes > 0)[None, :]
    visit[np.arange(m), home] = False
    second = [(j, np.nonzero(visit[:, j])[0]) for j in range(index.npartitions)]
    second = [(j, rows) for j, rows in second if len(rows)]
    done = dask.compute(*[dask.delayed(_search)(index.parts[j], queries[rows], k, kth[rows], None)
                          for j, rows in second])
    ids = [np.repeat(np.arange(m), k)] + [np.repeat(rows, k) for _, rows in second]
    ds = [best_d.ravel()] + [d.ravel() for d, _, _ in done]
    js = [best_i.ravel()] + [i.ravel() for _, i, _ in done]
    evaluations += sum(e for _, _, e in done)
    q, d, i, offsets = _merge(np.concatenate(ids), np.concatenate(ds), np.concatenate(js), m)
    take = (np.arange(len(q)) - offsets[q]) < k
    if stats is not None:
        nonempty = int((index.sizes > 0).sum())
        visited = m + int(visit.sum())
        stats.update(distance_evaluations=evaluations, pairs=m * nonempty, pairs_visited=visited,
                     pruned_fraction=1.0 - visited / (m * nonempty) if m else 0.0)
    return Neighbours(d[take].reshape(m, k), i[take].reshape(m, k))


def within(points, queries, radius, npartitions=None, stats=None):
    """Every point within Fubini–Study distance radius (fs_distances(q, p) <= radius, p3's bits) of every query,
    exactly, by (distance, index). points, queries, npartitions and stats as for knn. Returns WithinResult."""
    import dask
    import numpy as np

    if isinstance(radius, bool) or not isinstance(radius, (int, float, np.integer, np.floating)) or \
            not radius >= 0:
        raise ValueError(f"radius: expected a number >= 0, got {radius!r}")
    radius = float(radius)
    index, queries, lower, _ = _index_and_queries(points, queries, npartitions)
    m = len(queries)
    visit = (lower <= radius) & (index.sizes > 0)[None, :]
    work = [(j, np.nonzero(visit[:, j])[0]) for j in range(index.npartitions)]
    work = [(j, rows) for j, rows in work if len(rows)]
    done = dask.compute(*[dask.delayed(_search)(index.parts[j], queries[rows], 0, None, radius)
                          for j, rows in work])
    q = np.concatenate([np.zeros(0, np.int64)] + [rows[qq] for (_, rows), (qq, _, _, _) in zip(work, done)])
    i = np.concatenate([np.zeros(0, np.int64)] + [ii for _, ii, _, _ in done])
    d = np.concatenate([np.zeros(0)] + [dd for _, _, dd, _ in done])
    q, d, i, offsets = _merge(q, d, i, m)
    if stats is not None:
        nonempty = int((index.sizes > 0).sum())
        stats.update(distance_evaluations=sum(e for *_, e in done), pairs=m * nonempty,
                     pairs_visited=int(visit.sum()),
                     pruned_fraction=1.0 - int(visit.sum()) / (m * nonempty) if m and nonempty else 0.0)
    return WithinResult(offsets.astype(np.int64), i, d)


# --- the same bits on every worker -----------------------------------------------------------------------------


def _probe_inputs():
    """A fixed set of inputs, built from integers alone (no libm, no random generator whose bits could vary):
    doubles of mixed exponents with the special values among them."""
    import numpy as np

    state = np.uint64(0x9E3779B97F4A7C15)
    mult, inc = np.uint64(6364136223846793005), np.uint64(1442695040888963407)
    words = np.empty(512, np.uint64)
    with np.errstate(over="ignore"):
        for n in range(len(words)):
            state = state * mult + inc
            words[n] = state
    fraction = words >> np.uint64(12)
    exponent = np.uint64(1023 - 8) + (words >> np.uint64(59)) % np.uint64(17)
    sign = ((words >> np.uint64(11)) & np.uint64(1)) << np.uint64(63)
    values = (sign | (exponent << np.uint64(52)) | (fraction & np.uint64((1 << 52) - 1))).view(np.float64).copy()
    specials = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, 1.7976931348623157e308, 2.0**511, 1e-300])
    values[::23][:len(specials)] = specials
    return values


def _probe():
    """p3's results on the probe inputs, as (what, uint64 bits) pairs, on whichever process runs it."""
    import numpy as np

    import p3

    values = _probe_inputs()
    points = values[:256].reshape(64, 4).copy()
    others = values[256:].reshape(64, 4).copy()
    matrix = p3.PGL4.init(values[300:316].tolist())
    with np.errstate(invalid="ignore"):
        unit = np.abs(values[:64]) / (1.0 + np.abs(values[:64]))
    inverses, iterations, converged = p3.invert_matrices(values[:512].reshape(32, 4, 4).copy(), 1e-9, 20)
    results = [
        ("transform_points", p3.transform_points(matrix, points)),
        ("normalize_points", p3.normalize_points(points)),
        ("fs_distances", p3.fs_distances(points, others)),
        ("invert_matrices", inverses),
        ("invert_matrices iterations", iterations.astype(np.float64)),
        ("invert_matrices converged", converged.astype(np.float64)),
        ("math.sin", np.array([p3.math.sin(v) for v in values[:64]])),
        ("math.cos", np.array([p3.math.cos(v) for v in values[64:128]])),
        ("math.tan", np.array([p3.math.tan(v) for v in values[128:192]])),
        ("math.acos", np.array([p3.math.acos(v) for v in unit])),
        ("math.pow", np.array([p3.math.pow(u, v) for u, v in zip(unit, values[192:256])])),
    ]
    return [(what, np.ascontiguousarray(r, dtype=np.float64).reshape(-1).view(np.uint64).copy())
            for what, r in results]


def _first_difference(mine, theirs):
    import numpy as np

    for (what, a), (_, b) in zip(mine, theirs):
        if a.shape != b.shape:
            return f"{what}: {b.size} values, client {a.size}"
        differ = np.nonzero(a != b)[0]
        if len(differ):
            n = int(differ[0])
            return f"{what}[{n}] = 0x{int(b[n]):016x}, client 0x{int(a[n]):016x}"
    if len(mine) != len(theirs):
        return f"{len(theirs)} results, client {len(mine)}"
    return None


def check_workers(client):
    """Runs a fixed probe of p3's batch operations and elementary functions on every worker of a
    distributed.Client and compares the bits with the client's own. Returns the addresses checked; raises
    WorkerMismatchError naming the workers and the first differing value when any worker differs (another p3
    version, processor family or build) or cannot run the probe."""
    mine = _probe()
    answers = client.run(_probe, on_error="return")
    if not answers:
        raise WorkerMismatchError("the client has no workers to check")
    problems = []
    for address in sorted(answers):
        theirs = answers[address]
        if isinstance(theirs, BaseException):
            problems.append(f"{address} could not run the probe ({type(theirs).__name__}: {theirs})")
            continue
        difference = _first_difference(mine, theirs)
        if difference:
            problems.append(f"{address} ({difference})")
    if problems:
        raise WorkerMismatchError(f"p3 gives other bits on {len(problems)} of {len(answers)} workers than on the "
                                  f"client: {'; '.join(problems)}")
    return sorted(answers)
