"""p3.Device on lavapipe with the validation layer on (the fixture fails a test that leaves a validation
message): results bit for bit the kernel's, pictures that show the geodesics, and every executor error raised as
the class of its code with the executor's message."""

import numpy as np
import pytest

import p3

from test_batch import M, mixed_points, same_bits


def test_distances_and_transforms_on_the_device_are_the_kernels(device):
    a, b = mixed_points(1000, 5), mixed_points(1000, 6)
    assert same_bits(device.fs_distances(a, b), p3.fs_distances(a, b))
    assert same_bits(device.transform_points(M, a), p3.transform_points(M, a))
    assert device.fs_distances(np.zeros((0, 4)), np.zeros((0, 4))).shape == (0,)


def test_buffers_round_trip_and_compute_in_place(device):
    a, b = mixed_points(130, 7), mixed_points(130, 8)
    pa, pb = device.create_buffer("points", 130), device.create_buffer("points", 130)
    out, moved = device.create_buffer("distances", 130), device.create_buffer("points", 130)
    matrix = device.create_buffer("transforms", 2)
    assert (pa.kind, pa.count, pa.size, matrix.size) == ("points", 130, 130 * 32, 256)
    device.upload(pa, a)
    device.upload(pb, b)
    assert same_bits(device.read(pa), a)
    device.compute_fs_distances(pa, pb, out)
    assert same_bits(device.read(out), p3.fs_distances(a, b))
    # Matrices go in and come back [n, row, col]; the transform applies the first.
    pair = np.stack([M.to_numpy(), np.eye(4)])
    device.upload(matrix, pair)
    assert same_bits(device.read(matrix), pair)
    device.run_transform(matrix, pa, moved)
    assert same_bits(device.read(moved), p3.transform_points(M, a))
    device.upload(matrix, p3.PGL4.identity())
    assert same_bits(device.read(matrix)[0], np.eye(4))
    for buffer in (pa, pb, out, moved, matrix):
        device.destroy_buffer(buffer)


def test_a_geodesic_in_front_of_the_eye_is_the_segment_between_its_projections(device):
    # Clip x = x, y = y, z = w/2, w = w: the segment from (-0.5, 0.5) to (0.5, 0.5) is a row in the upper half.
    flat = p3.PGL4([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 0.5], [0, 0, 0, 1]])
    points = np.array([[-0.5, 0.5, 0, 1], [0.5, 0.5, 0, 1]])
    picture = device.render_geodesics(points, flat, 64, 32, color=(1.0, 0.5, 0.25), background=(0, 0, 0.125, 1))
    assert picture.dtype == np.float16 and picture.shape == (32, 64, 4)
    lit = picture[..., 0] > 0
    rows, cols = np.nonzero(lit)
    # y = 0.5 is a quarter of the way down from the top row; the segment spans the middle half of the columns.
    assert set(rows) <= {7, 8} and 16 <= cols.min() <= 17 and 46 <= cols.max() <= 47
    assert np.array_equal(picture[lit][0], np.array([1.0, 0.5, 0.25, 1.0], dtype=np.float16))
    assert np.all(picture[~lit] == np.array([0, 0, 0.125, 1], dtype=np.float16))
    # v and -2v are one point of P³: the same picture, bit for bit.
    assert np.array_equal(device.render_geodesics(points * -2.0, flat, 64, 32, color=(1.0, 0.5, 0.25),
                                                  background=(0, 0, 0.125, 1)), picture)
    # Fewer than two points draw nothing but the background.
    assert not device.render_geodesics(points[:1], flat, 8, 8)[..., 3].any()


@pytest.mark.parametrize("call, error, code", [
    (lambda d: d.create_buffer("points", 0), p3.InvalidDescriptorError, "invalid_descriptor"),
    (lambda d: d.create_buffer("points", 1 << 36), p3.LimitExceededError, "limit_exceeded"),
    (lambda d: d.render_geodesics(np.zeros((2, 4)), p3.PGL4.identity(), 0, 8), p3.InvalidDescriptorError,
     "invalid_descriptor"),
    (lambda d: d.upload(d.create_buffer("points", 2), np.ones((3, 4))), p3.InvalidCommandError, "invalid_command"),
    (lambda d: d.compute_fs_distances(d.create_buffer("points", 2), d.create_buffer("points", 2),
                                      d.create_buffer("distances", 4)), p3.InvalidCommandError, "invalid_command"),
])
def test_executor_errors_raise_the_class_of_their_code(device, call, error, code):
    with pytest.raises(p3.VulkanError) as info:
        call(device)
    assert type(info.value) is error and info.value.code == code
    assert str(info.value) and "\n" not in str(info.value)


def test_a_destroyed_buffer_is_a_stale_id(device):
    buffer = device.create_buffer("points", 4)
    device.upload(buffer, np.ones((4, 4)))
    device.destroy_buffer(buffer)
    with pytest.raises(p3.StaleIdError, match="destroyed") as info:
        device.read(buffer)
    assert info.value.code == "stale_id"
    with pytest.raises(p3.StaleIdError):
        device.destroy_buffer(buffer)


@pytest.mark.parametrize("call, error, words", [
    (lambda d: d.fs_distances(np.ones((3, 4), dtype=np.float32), np.ones((3, 4))), TypeError, "got dtype float32"),
    (lambda d: d.transform_points(M, np.ones((4, 8))[:, ::2]), ValueError, "in C order"),
    (lambda d: d.fs_distances(np.ones((3, 4)), np.ones((2, 4))), ValueError, "b has 2 rows but a has 3"),
    (lambda d: d.render_geodesics([[0, 0, 0, 1]], p3.PGL4.identity(), 8, 8), TypeError, "got list"),
    (lambda d: d.create_buffer("vertices", 4), ValueError, "kind must be"),
    (lambda d: d.upload(d.create_buffer("distances", 4), np.ones(4)), ValueError, "not uploaded"),
    (lambda d: d.upload(d.create_buffer("transforms", 1), np.ones((4, 4))), ValueError, "shape (N, 4, 4)"),
])
def test_wrong_arguments_are_refused_before_the_device_sees_them(device, call, error, words):
    with pytest.raises(error) as info:
        call(device)
    assert words in str(info.value) and not isinstance(info.value, p3.VulkanError)


def test_a_closed_device_refuses_further_calls():
    if not p3.has_device:
        pytest.skip("p3 was built without the Vulkan executor")
    try:
        d = p3.Device()
    except p3.VulkanError as e:
        pytest.skip(f"no Vulkan device: {e}")
    with d:
        assert d.name
    with pytest.raises(ValueError, match="closed"):
        d.fs_distances(np.ones((1, 4)), np.ones((1, 4)))
    d.close()


def test_every_error_code_has_its_class():
    codes = {cls.code: cls.__name__ for cls in p3.VulkanError.__subclasses__()}
    assert codes == {
        "no_vulkan": "NoVulkanError", "no_suitable_device": "NoSuitableDeviceError",
        "missing_layer": "MissingLayerError", "out_of_memory": "OutOfMemoryError",
        "invalid_descriptor": "InvalidDescriptorError", "limit_exceeded": "LimitExceededError",
        "invalid_id": "InvalidIdError", "stale_id": "StaleIdError", "invalid_command": "InvalidCommandError",
        "unsupported_command": "UnsupportedCommandError", "device_failure": "DeviceFailureError",
        "io_failure": "IoFailureError", "timeout": "WaitTimeoutError",
    }
    assert all(getattr(p3, name).__module__ == "p3" for name in codes.values())
    assert issubclass(p3.VulkanError, RuntimeError)


def test_a_device_name_that_matches_nothing_is_no_suitable_device():
    if not p3.has_device:
        pytest.skip("p3 was built without the Vulkan executor")
    with pytest.raises(p3.VulkanError) as info:
        p3.Device(device_name="no device is called this")
    assert type(info.value) in (p3.NoSuitableDeviceError, p3.NoVulkanError)
