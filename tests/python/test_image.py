"""image() gives the picture's pixels as a NumPy array."""

import io

from conftest import need_module
import quillmask


def test_image_holds_the_pixels_of_the_picture(hier):
    numpy = need_module("numpy")
    config = hier.with_suffix(".config")
    lib = quillmask.Library(hier)
    png = lib.png("TOP", size=300, background="#102030", layers=config)
    img = lib.image("TOP", size=300, background="#102030", layers=config)
    width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
    assert img.shape == (height, width, 3) and img.dtype == numpy.uint8
    # Decoded by another reader, the same pixels.
    need_module("PIL")
    from PIL import Image

    assert numpy.array_equal(numpy.asarray(Image.open(io.BytesIO(png)).convert("RGB")), img)
    assert tuple(img[0, 0]) == (0x10, 0x20, 0x30)
