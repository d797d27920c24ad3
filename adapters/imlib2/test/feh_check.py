# SPDX-License-Identifier: MIT
"""feh, the imlib2 viewer, showing a YRV picture pixel for pixel.

    feh_check.py NAME PICTURE SHOTS -- COMMAND...

desktop_check.py's viewer check (a private X display, screenshots until one
holds the picture at 1:1), then, on the screenshot it kept, a region equal
to the picture's decoded pixels in every pixel: feh shows the picture at
its own size, so nothing may differ. The environment points imlib2 at the
loader (IMLIB2_LOADER_PATH) and desktop_check at libyrv.
"""

import sys

import numpy
from PIL import Image

import desktop_check


def exact_region(screen, picture):
    """(x, y) of a region of the screen equal to the picture, or None."""
    height, width = picture.shape[:2]
    # Where the top left pixel matches; then the whole region.
    for y, x in zip(*numpy.nonzero((screen[: screen.shape[0] - height + 1, : screen.shape[1] - width + 1]
                                    == picture[0, 0]).all(axis=2))):
        if numpy.array_equal(screen[y:y + height, x:x + width], picture):
            return int(x), int(y)
    return None


def main(arguments):
    if len(arguments) < 5 or arguments[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    name, picture_path, shots = arguments[:3]
    status = desktop_check.viewer(name, picture_path, shots, arguments[4:])
    if status != 0:
        return status
    shot = f"{shots}/{name}.png"
    found = exact_region(numpy.asarray(Image.open(shot).convert("RGB")), desktop_check.decoded(picture_path))
    if found is None:
        print(f"{name}: the picture is on {shot}, but not pixel for pixel", file=sys.stderr)
        return 1
    print(f"{name}: every pixel of the picture is on the screen at {found}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
