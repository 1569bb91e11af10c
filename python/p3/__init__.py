"""p3: the projective geometry kernel of P³ and its Vulkan executor.

Types keep their C++ names (HomVec4, PGL4, InverseReport, AffineCard, KernelPath, Device); functions and
methods are the C++ ones in snake_case (fsDistance -> fs_distance, normalizeDet -> normalize_det). Matrices
are indexed [row, col] as on paper, whatever the kernel's column-major storage. Every result is the C++
library's, bit for bit.
"""

from . import _core
from ._core import *  # noqa: F401,F403
from ._core import __doc__ as _core_doc  # noqa: F401
from . import math  # noqa: F401
from . import dask  # noqa: F401  (imports Dask itself only when used)

__all__ = [name for name in dir(_core) if not name.startswith("_")]

# Classes and exceptions report the package they are used from, not the extension module inside it.
for _name in __all__:
    _value = getattr(_core, _name)
    if isinstance(_value, type) and _value.__module__ == "p3._core":
        try:
            _value.__module__ = "p3"
        except (AttributeError, TypeError):
            pass
del _name, _value
