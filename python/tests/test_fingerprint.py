"""The C++ fingerprint program's computations made through the module: every line must equal the checked-in
output of tests/install/consumer/fingerprint.hpp, bit for bit. The batch lines (transformPoints,
normalizePoints) and the distance and inverse lines come from the numpy batch functions, each checked against
the single-value call as well."""

import struct

import numpy as np

import p3

MASK = (1 << 64) - 1
SPECIALS = [0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000,
            0x0000000000000001, 0x000FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x5FE0000000000000]


def from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


class Inputs:
    """fingerprint::Inputs: the same generator, so the same inputs."""

    def __init__(self):
        self.state = 0x9E3779B97F4A7C15

    def step(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return self.state

    def next(self):
        fraction = self.step() >> 12
        r = self.step()
        exponent = 1023 - 8 + (r >> 59) % 17
        return from_bits(((r >> 58) & 1) << 63 | exponent << 52 | fraction)

    def next_with_specials(self):
        v = self.next()
        if (self.state >> 20) % 5 != 0:
            return v
        return from_bits(SPECIALS[(self.state >> 40) % len(SPECIALS)])

    def point(self, specials):
        draw = self.next_with_specials if specials else self.next
        return p3.HomVec4(draw(), draw(), draw(), draw())

    def matrix(self, specials):
        draw = self.next_with_specials if specials else self.next
        return p3.PGL4.init([draw() for _ in range(16)])


class Printer:
    def __init__(self):
        self.lines = []

    def double(self, what, v):
        bits = struct.unpack("<Q", struct.pack("<d", v))[0]
        self.lines.append(f"{what} nan" if v != v else f"{what} {bits:016x}")

    def single(self, what, v):
        bits = struct.unpack("<I", struct.pack("<f", v))[0]
        self.lines.append(f"{what} nan" if v != v else f"{what} {bits:08x}")

    def count(self, what, n):
        self.lines.append(f"{what} {int(n)}")

    def point(self, what, v):
        for c in (v.x, v.y, v.z, v.w):
            self.double(what, c)

    def matrix(self, what, m):
        for e in m.data:
            self.double(what, e)


def same_bits(x, y):
    """Equal bits, any NaN matching any NaN (which payload survives is not part of the contract)."""
    x, y = np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)
    return bool(np.all((x.view(np.uint64) == y.view(np.uint64)) | (np.isnan(x) & np.isnan(y))))


def constants(out):
    awkward = [[0.1, 1e16, -1e16, 0.3], [1.0 / 3.0, 2.5, -0.7, 1e-3], [7.0, -1.0 / 7.0, 0.2, 1e8],
               [0.5, 0.25, 3.3, -2.2]]
    a = p3.PGL4(awkward)
    product = a * p3.transpose(a)
    inverse = p3.mul(a, p3.transpose(a)).inverse_with_report(1e-9, 30)
    out.matrix("constant product", product)
    out.point("constant apply", a * p3.HomVec4(0.1, 0.2, 0.3, 0.7))
    out.double("constant det", p3.det(a))
    out.matrix("constant inverse", inverse.inverse)
    out.count("constant iterations", inverse.iterations)
    out.double("constant cordic", p3.cordic_inv_sqrt(0.3))
    out.matrix("constant deformed", p3.deformed_tensor_product(a, product, 0.1))
    out.matrix("constant projector", p3.compute_projector(p3.compute_resonance(a), 1e-8))
    out.double("constant dot", p3.HomVec4(0.1, 1e16, -1e16, 0.3).dot(p3.HomVec4(0.7, 1.0, 1.0, 1.0 / 3.0)))
    out.point("constant eyePoint", p3.eye_point(a))
    out.matrix("constant rotateZ", p3.pgl_rotate_z(0.473))
    for e in (p3.math.sin(1e22), p3.math.cos(0.7), p3.math.tan(1.5), p3.math.acos(0.8125),
              p3.math.pow(13.0, -0.25)):
        out.double("constant elementary", e)


def rounds(out):
    rows = lambda points: np.array([list(p) for p in points], dtype=np.float64)  # noqa: E731
    inputs = Inputs()
    for round_ in range(24):
        specials = round_ >= 8
        a, b = inputs.point(specials), inputs.point(specials)
        m, n = inputs.matrix(specials), inputs.matrix(specials)
        out.double("dot", a.dot(b))
        out.double("norm", a.norm())
        out.point("normalize", a.normalize())
        for c in a.cartesian3():
            out.double("cartesian3", c)
        out.count("same point", a.is_same_point(b, 1e-9))
        out.count("card", int(a.pick_best_card()))
        out.point("negate", -a)
        out.point("apply", m * a)
        out.matrix("mul", m * n)
        out.double("det", p3.det(m))
        out.matrix("normalizeDet", m.normalize_det())
        mmt = p3.mul(m, p3.transpose(m))
        delta = inputs.next() / 1048576.0
        inverses, iterations, converged = p3.invert_matrices(mmt.to_numpy()[np.newaxis], delta, 12)
        single = mmt.inverse_with_report(delta, 12)
        assert same_bits(inverses[0], single.inverse.to_numpy())
        assert (iterations[0], converged[0]) == (single.iterations, single.converged)
        out.matrix("inverse", p3.PGL4(inverses[0]))
        out.count("inverse iterations", iterations[0])
        out.matrix("resonance", p3.compute_resonance(m))
        out.matrix("projector", p3.compute_projector(m, 1e-8))
        out.matrix("deformed", p3.deformed_tensor_product(m, n, inputs.next()))
        out.point("translate", p3.pgl_translate(a.x, a.y, a.z).apply(b))
        out.matrix("rotate", p3.pgl_rotate_z(b.x))
        out.point("eyePoint", p3.eye_point(m))
        out.matrix("lookAt", p3.pgl_look_at(a, b, -n.apply(a)))
        out.matrix("rotate axis", p3.pgl_rotate(a.x, a.y, a.z, b.w))
        out.matrix("translate elliptic", p3.pgl_translate_elliptic(b.x, b.y, b.z, a.w))
        out.matrix("perspective", p3.pgl_perspective(a.x, b.y, a.z, b.w))
        # The C++ operands of * are evaluated left to right by the compilers that made the expected output.
        cordic_in = inputs.next_with_specials()
        out.double("cordic", p3.cordic_inv_sqrt(cordic_in * inputs.next()))
        fs = p3.fs_distances(rows([a]), rows([b]))[0]
        assert same_bits(fs, p3.fs_distance(a, b))
        out.double("fs", fs)
        out.double("weight", p3.w_from_distance(a.x, p3.R_VOLDAN_KM * 1000.0))
        out.double("distance", p3.s_from_w(b.y / 1048576.0, p3.R_VOLDAN_KM * 1000.0))
        out.double("sin", p3.math.sin(a.x * 1e3))
        out.double("cos", p3.math.cos(b.z))
        out.double("tan", p3.math.tan(a.w))
        out.double("acos", p3.math.acos(b.x / 1048576.0))
        out.double("pow", p3.math.pow(abs(a.y), b.w))
        moved = p3.transform_points(n, rows([a, b, -a]))
        assert same_bits(moved, rows([n * a, n * b, n * -a]))
        for p in moved:
            out.point("transformPoints", p3.HomVec4(*p))
        p3.normalize_points(moved, out=moved)
        for p in moved:
            out.point("normalizePoints", p3.HomVec4(*p))
        # Four doubles each, rounded to single precision by the call as static_cast<float> rounds them.
        out.single("dot4", p3.simd_dot4(list(a), list(b)))
        for lane in p3.simd_normalize3(list(a)):
            out.single("normalize3", lane)


def test_every_line_equals_the_cpp_fingerprint(expected_fingerprint):
    out = Printer()
    constants(out)
    rounds(out)
    assert len(out.lines) == len(expected_fingerprint)
    for k, (actual, expected) in enumerate(zip(out.lines, expected_fingerprint)):
        assert actual == expected, f"line {k + 1}"


def test_every_kernel_path_gives_the_same_fingerprint(expected_fingerprint):
    before = p3.active_kernel_path()
    try:
        for path in (p3.KernelPath.scalar, p3.KernelPath.sse2, p3.KernelPath.avx2):
            if not p3.is_kernel_path_supported(path):
                continue
            p3.select_kernel_path(path)
            out = Printer()
            constants(out)
            rounds(out)
            assert out.lines == expected_fingerprint, p3.kernel_path_name(path)
    finally:
        p3.select_kernel_path(before)
