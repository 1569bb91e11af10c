"""The kernel's types in Python: the [row, col] convention, the operators, printing, and refusals of bad input."""

import copy
import math
import pickle
import struct

import numpy as np
import pytest

import p3

PAPER = [[1.0, 2.0, 3.0, 4.0], [5.0, 6.0, 7.0, 8.0], [9.0, 10.0, 11.0, 12.5], [0.1, -0.0, 1e300, 5e-324]]


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def test_a_matrix_is_read_row_by_row_as_on_paper_and_stored_column_by_column():
    m = p3.PGL4(PAPER)
    for r in range(4):
        for c in range(4):
            assert bits(m[r, c]) == bits(m.get(r, c)) == bits(PAPER[r][c])
            assert bits(m.data[c * 4 + r]) == bits(PAPER[r][c])
    assert p3.PGL4(np.array(PAPER)) == m == p3.PGL4.from_row_major(PAPER)
    assert np.array_equal(m.to_numpy(), np.array(PAPER)) and np.array_equal(np.asarray(m), np.array(PAPER))
    assert p3.PGL4.init(m.data) == m
    # The translation sits in column 3: rows 0..2 of the last column on paper.
    assert p3.pgl_translate(7, 8, 9).to_numpy()[:3, 3].tolist() == [7, 8, 9]


def test_products_act_on_column_vectors_right_factor_first():
    t, s = p3.pgl_translate(1, 2, 3), p3.pgl_scale(2, 2, 2)
    v = p3.HomVec4(1, 1, 1, 1)
    assert (t * s) * v == t * (s * v) == p3.HomVec4(3, 4, 5, 1)
    assert (s * t) * v == p3.HomVec4(4, 6, 8, 1)
    assert t @ s == t * s == p3.mul(t, s) and t @ v == t.apply(v)
    assert np.array_equal((t * s).to_numpy(), t.to_numpy() @ s.to_numpy())


def test_negation_and_equality_are_exact():
    v = p3.HomVec4(0.0, -1.5, math.nan, math.inf)
    n = -v
    assert bits(n.x) == bits(-0.0) and n.y == 1.5 and n.w == -math.inf
    assert v != v  # a NaN coordinate is unequal to itself, as in C++
    assert p3.HomVec4(0.0, 1, 2, 3) == p3.HomVec4(-0.0, 1, 2, 3)
    assert (-p3.PGL4(PAPER)).to_numpy().tolist() == (-np.array(PAPER)).tolist()


@pytest.mark.parametrize("value", [
    p3.HomVec4(0.1, -0.0, 1e-310, 2.0 / 3.0),
    p3.HomVec4(1e300, -1e-300, 5e-324, 123456789.125),
])
def test_repr_prints_the_shortest_digits_that_read_back_to_the_same_bits(value):
    text = repr(value)
    assert text.startswith("HomVec4(")
    back = [float(t) for t in text[len("HomVec4("):-1].split(", ")]
    assert [bits(c) for c in back] == [bits(c) for c in value]
    assert repr(p3.PGL4(PAPER)) == ("PGL4[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12.5], "
                                    "[0.1, -0, 1e+300, 5e-324]]")


def test_values_pickle_and_copy_bit_for_bit():
    v, m = p3.HomVec4(0.1, -0.0, math.inf, 3), p3.PGL4(PAPER)
    for x in (v, m):
        assert pickle.loads(pickle.dumps(x)) == x and copy.deepcopy(x) == x
    r = m.inverse_with_report(1e-9, 30)
    assert r.inverse == m.inverse(1e-9, 30) and 0 < r.iterations <= 30 and isinstance(r.converged, bool)


def test_fields_and_elements_are_writeable():
    v = p3.HomVec4(1, 2, 3, 4)
    v.w = 0.5
    assert v.cartesian3() == (2.0, 4.0, 6.0) and list(v) == [1, 2, 3, 0.5]
    m = p3.PGL4.identity()
    m[1, 3] = 7.0
    m.set(2, 0, -1.0)
    assert m.data[13] == 7.0 and m.get(2, 0) == -1.0


@pytest.mark.parametrize("make, error, words", [
    (lambda: p3.PGL4.identity()[4, 0], IndexError, "0..3"),
    (lambda: p3.PGL4.identity().get(0, -1), IndexError, "0..3"),
    (lambda: p3.PGL4.identity().__setitem__((0, 0, 0), 1.0), IndexError, "[row, col]"),
    (lambda: p3.PGL4([[1, 2, 3, 4]] * 3), TypeError, "4 rows of 4 numbers"),
    (lambda: p3.PGL4([[1, 2, 3]] * 4), TypeError, "row 0"),
    (lambda: p3.PGL4([[1, 2, 3, "4"]] * 4), TypeError, "element [0][3] is a str"),
    (lambda: p3.PGL4("abcd"), TypeError, "got str"),
    (lambda: p3.PGL4(np.eye(4, dtype=np.int64)), TypeError, "got dtype int64"),
    (lambda: p3.PGL4(np.eye(3)), ValueError, "got shape (3, 3)"),
    (lambda: p3.PGL4.init([1.0] * 15), TypeError, ""),
    (lambda: p3.pgl_from_homogeneous([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [1, 0, 0, 0]]), ValueError,
     "singular"),
    (lambda: p3.pgl_from_homogeneous([[math.inf, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]), ValueError,
     "finite"),
])
def test_bad_input_is_refused_with_a_message(make, error, words):
    with pytest.raises(error) as info:
        make()
    assert words in str(info.value)


def test_from_homogeneous_accepts_every_finite_matrix_of_full_rank():
    tiny = [[5e-324, 0, 0, 0], [0, 1e300, 0, 0], [0, 0, 1, 1], [0, 0, 0, 3]]
    assert p3.pgl_from_homogeneous(tiny) == p3.PGL4(tiny)


def test_kernel_paths_are_named_and_unsupported_ones_refused():
    assert p3.kernel_path_name(p3.active_kernel_path()) in ("scalar", "sse2", "avx2")
    assert p3.is_kernel_path_supported(p3.KernelPath.scalar)
    for path in p3.KernelPath.__members__.values():
        if not p3.is_kernel_path_supported(path):
            with pytest.raises(ValueError, match="not supported"):
                p3.select_kernel_path(path)


def test_camera_and_isometries_keep_their_documented_identities():
    # The identity's eye, target and up give the identity; about +z pgl_rotate is pgl_rotate_z.
    look = p3.pgl_look_at(p3.HomVec4(0, 0, 0, 1), p3.HomVec4(0, 0, -1, 1), p3.HomVec4(0, 1, 0, 0))
    assert look == p3.PGL4.identity()
    assert p3.pgl_rotate(0, 0, 2, 0.3) == p3.pgl_rotate_z(0.3) == p3.pgl_rotate_plane(0, 1, 0.3)
    assert p3.pgl_translate_elliptic(1, 0, 0, 0.25) == p3.pgl_rotate_plane(3, 0, 0.25)
    assert all(math.isnan(e) for e in p3.pgl_rotate_plane(2, 2, 0.1).data)
    assert all(math.isnan(e) for e in p3.pgl_perspective(0.0, 1.0).data)
    assert p3.eye_point(p3.pgl_perspective(1.0, 1.5) * look).is_same_point(p3.HomVec4(0, 0, 0, 1), 1e-12)
    assert abs(p3.fs_distance(p3.HomVec4(1, 0, 0, 0), p3.HomVec4(0, 1, 0, 0)) - math.pi / 2) < 1e-15
    assert p3.s_from_w(p3.w_from_distance(3e6, 6e6), 6e6) == pytest.approx(3e6, rel=1e-12)
