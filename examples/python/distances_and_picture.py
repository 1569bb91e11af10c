"""A notebook-style tour of p3 from Python: Fubini–Study distances of a million points, the same on the Vulkan
device, a picture of geodesics, and a histogram, written to one PNG.

    PYTHONPATH=build/default/python /usr/bin/python3 examples/python/distances_and_picture.py [output.png]
"""

import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import p3  # noqa: E402

output = sys.argv[1] if len(sys.argv) > 1 else "p3_distances.png"
rng = np.random.default_rng(2024)

# %% A million points scattered around the origin (0, 0, 0, 1) of P³, measured from it.
n = 1_000_000
points = np.empty((n, 4))
points[:, :3] = rng.standard_normal((n, 3)) * 0.6
points[:, 3] = 1.0
origin = np.tile([0.0, 0.0, 0.0, 1.0], (n, 1))
start = time.perf_counter()
distances = p3.fs_distances(points, origin)
print(f"{n} distances on the CPU in {1e3 * (time.perf_counter() - start):.1f} ms; "
      f"mean {distances.mean():.4f} rad, max {distances.max():.4f} rad (π/2 = {np.pi / 2:.4f})")

# %% Moved by an elliptic translation: the same transformation for every point, in place.
step = p3.pgl_translate_elliptic(1.0, 0.0, 0.0, 0.5)
moved = p3.transform_points(step, points)
shifted = p3.fs_distances(moved, origin)

# %% On the device, the same bits.
picture = None
try:
    with p3.Device() as device:
        on_device = device.fs_distances(points, origin)
        print(f"device {device.name}: {np.count_nonzero(on_device != distances)} of {n} distances differ")
        # A wire-frame globe: meridians and parallels of the sphere of radius 0.8 about the origin, tilted
        # towards the viewer and seen through the projective camera from 3 units away.
        segments = []
        for lon in np.linspace(0, np.pi, 12, endpoint=False):
            t = np.linspace(0, 2 * np.pi, 97)
            ring = np.stack([np.cos(lon) * np.sin(t), np.cos(t), np.sin(lon) * np.sin(t)], axis=1) * 0.8
            segments += [np.stack([ring[:-1], ring[1:]], axis=1)]
        for lat in np.linspace(-1.2, 1.2, 9):
            t = np.linspace(0, 2 * np.pi, 97)
            ring = np.stack([np.cos(lat) * np.cos(t), np.full_like(t, np.sin(lat)), np.cos(lat) * np.sin(t)],
                            axis=1) * 0.8
            segments += [np.stack([ring[:-1], ring[1:]], axis=1)]
        ends = np.concatenate(segments).reshape(-1, 3)
        lines = np.concatenate([ends, np.ones((len(ends), 1))], axis=1)
        camera = p3.pgl_perspective(0.9, 4 / 3) * p3.pgl_translate(0.0, 0.0, -3.0) * p3.pgl_rotate(1.0, 0.0, 0.0, 0.4)
        picture = device.render_geodesics(lines, camera, 480, 360, color=(0.3, 0.8, 1.0),
                                          background=(0.05, 0.05, 0.1, 1.0), fs_depth=True)
except p3.VulkanError as e:
    print(f"no Vulkan device ({type(e).__name__}): {e}")

# %% The picture and the histograms side by side.
figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
if picture is not None:
    left.imshow(np.clip(picture[..., :3].astype(np.float32), 0, 1))
    left.set_title("geodesics on the device (480 × 360, float16)")
left.axis("off")
bins = np.linspace(0, np.pi / 2, 91)
right.hist(distances, bins=bins, alpha=0.7, label="from the origin")
right.hist(shifted, bins=bins, alpha=0.7, label="after an elliptic translation by 0.5")
right.set_xlabel("Fubini–Study distance (rad)")
right.set_ylabel("points")
right.set_title(f"{n:,} points")
right.legend()
figure.tight_layout()
figure.savefig(output, dpi=100)
print(f"wrote {output}")
