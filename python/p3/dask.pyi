from typing import Any, List, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

from . import PGL4

Float64Array = npt.NDArray[np.float64]
Int64Array = npt.NDArray[np.int64]
DaskArray = Any  # dask.array.Array, left untyped so that the stubs do not need Dask
Points = Union[Float64Array, DaskArray]

class WorkerMismatchError(RuntimeError): ...

def transform_points(m: PGL4, points: DaskArray) -> DaskArray: ...
def normalize_points(points: DaskArray) -> DaskArray: ...
def fs_distances(a: DaskArray, b: DaskArray) -> DaskArray: ...
def sort_keys(points: Points) -> Union[npt.NDArray[np.uint64], DaskArray]: ...

class Cap:
    centre: Float64Array
    radius: float
    def __init__(self, centre: Float64Array, cosine: float) -> None: ...
    def lower_bounds(self, queries: Float64Array) -> Float64Array: ...

def bounding_cap(points: Float64Array) -> Cap: ...

class PartitionedPoints:
    centres: Float64Array
    cosines: Float64Array
    sizes: Int64Array
    @property
    def npartitions(self) -> int: ...
    def __len__(self) -> int: ...
    def caps(self) -> List[Optional[Cap]]: ...

def partition(points: Points, npartitions: int) -> PartitionedPoints: ...

class Neighbours(NamedTuple):
    distances: Float64Array
    indices: Int64Array

class WithinResult(NamedTuple):
    offsets: Int64Array
    indices: Int64Array
    distances: Float64Array

def knn(
    points: Union[Points, PartitionedPoints],
    queries: Points,
    k: int,
    npartitions: Optional[int] = None,
    stats: Optional[dict[str, Any]] = None,
) -> Neighbours: ...
def within(
    points: Union[Points, PartitionedPoints],
    queries: Points,
    radius: float,
    npartitions: Optional[int] = None,
    stats: Optional[dict[str, Any]] = None,
) -> WithinResult: ...
def check_workers(client: Any) -> List[str]: ...
