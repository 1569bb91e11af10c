"""p3's own elementary functions: fixed sequences of IEEE double operations that give the same bits on every
platform (the platform's math library differs in the last bit between versions), within 1 ulp of the exact
value."""

from ._core import math as _math

sin = _math.sin
cos = _math.cos
tan = _math.tan
acos = _math.acos
pow = _math.pow

__all__ = ["sin", "cos", "tan", "acos", "pow"]
