"""Shared fixtures: the expected fingerprint of the C++ build, and a validated device."""

import os
import pathlib

import pytest

import p3

REPO = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def expected_fingerprint():
    path = os.environ.get("P3_EXPECTED_FINGERPRINT", REPO / "tests/install/expected_fingerprint.txt")
    return pathlib.Path(path).read_text().splitlines()


@pytest.fixture(scope="module")
def device():
    """A device with the validation layer on. Without one the tests skip, unless P3_VULKAN_REQUIRE_DEVICE is set:
    then they fail."""
    if not p3.has_device:
        pytest.skip("p3 was built without the Vulkan executor")
    try:
        d = p3.Device(validation=True)
    except p3.VulkanError as e:
        if os.environ.get("P3_VULKAN_REQUIRE_DEVICE"):
            pytest.fail(f"no Vulkan device: {e}")
        pytest.skip(f"no Vulkan device: {e}")
    yield d
    assert d.validation_message_count == 0, d.first_validation_message
    d.close()
