# SPDX-License-Identifier: MIT
"""file-yrv in the real GIMP 2.10.

    gimp_check.py batch PLUGINS DATA WORK
        One gimp-console run (Script-Fu, no display) with a private
        GIMP2_DIRECTORY whose gimprc puts PLUGINS, the build tree's plug-in
        folder, before GIMP's own. It loads every valid fixture, by name and
        (some) by content alone, files cut short, malformed files and bombs;
        exports what it loaded back to YRV and loads that again; exports the
        writers' pictures; and asks for exports the format cannot hold. What
        GIMP loaded is saved by GIMP's own PNG export and compared here, in
        Python, with each fixture's .bmp; what it said is read from its
        output, case by case.

    gimp_check.py gui PLUGINS DESKTOP_CHECK PICTURE SHOTS
        GIMP itself on a private X display with PICTURE open, through the
        desktop checks' viewer runner (adapters/desktop/desktop_check.py),
        which keeps its screenshot as SHOTS/gimp.png.

GIMP 2.10 reads GIMP2_DIRECTORY (not GIMP_DIRECTORY) for the folder of its
settings; a fresh one each run also makes GIMP query the plug-in again.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import time

import numpy
import yrv
from PIL import Image

SYSTEM_PLUGINS = "/usr/lib/gimp/2.0/plug-ins"

# The malformed files and bombs: the words of libyrv's message GIMP must
# show for each, and for the bombs within the limits what loads instead.
FAILURES = {
    "invalid/bad-signature.yrv": "not a YRV picture",
    "invalid/colour-table-cut-short.yrv": "data ends inside the header or colour table",
    "invalid/header-cut-at-31-bytes.yrv": "data ends inside the header or colour table",
    "invalid/pixel-format-0.yrv": "pixel format (byte 0x10)",
    "invalid/pixel-format-3.yrv": "pixel format (byte 0x10)",
    "invalid/zero-height.yrv": "height is zero",
    "invalid/zero-width.yrv": "width is zero",
    "bombs/largest-15bit.yrv": "limit",
    "bombs/largest-8bit.yrv": "limit",
    "bombs/table-past-the-end.yrv": "data ends inside the header or colour table",
}
# Bombs the default limits allow: they load, as the viewer shows them.
LOADING_BOMBS = {"bombs/header-repeated.yrv": (4000, 3000, "ends early"), "bombs/long-fill.yrv": (16384, 16384, None)}


def private_gimp_directory(work):
    directory = os.path.join(work, "gimp2")
    shutil.rmtree(directory, ignore_errors=True)
    # The folders GIMP writes its resources to, so it has no cause to warn.
    for folder in ("brushes", "dynamics", "fonts", "gradients", "mypaint-brushes", "palettes", "patterns",
                   "tool-presets", "plug-ins", "scripts"):
        os.makedirs(os.path.join(directory, folder))
    return directory


def write_gimprc(directory, plugins):
    with open(os.path.join(directory, "gimprc"), "w") as gimprc:
        gimprc.write(f'(plug-in-path "{plugins}:{SYSTEM_PLUGINS}")\n')


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def png_palette(path):
    """The PLTE chunk of a PNG as (r, g, b) triples, exactly as written."""
    with open(path, "rb") as png:
        data = png.read()
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"PLTE":
            chunk = data[at + 8:at + 8 + length]
            return [tuple(chunk[i:i + 3]) for i in range(0, length, 3)]
        at += 12 + length
    return None


def indices_and_palette(path):
    """An indexed picture's indices and its full palette (256 entries)."""
    image = Image.open(path)
    assert image.mode == "P", f"{path}: mode {image.mode}"
    palette = image.getpalette()
    palette += [0] * (768 - len(palette))
    return numpy.asarray(image), [tuple(palette[i:i + 3]) for i in range(0, 768, 3)]


def decoded(path):
    return yrv.decode(path, "RGB").array()


def rgb(path):
    return numpy.asarray(Image.open(path).convert("RGB"))


class Batch:
    def __init__(self, plugins, data, work):
        self.data = data
        self.work = work
        self.out = os.path.join(work, "out")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(self.out)
        self.directory = private_gimp_directory(work)
        write_gimprc(self.directory, plugins)
        self.script = [
            "(define (yrv-load path) (car (gimp-file-load RUN-NONINTERACTIVE path path)))",
            "(define (drawable img) (car (gimp-image-get-active-drawable img)))",
            "(define (png-save img path) (file-png-save RUN-NONINTERACTIVE img (drawable img) path path 0 9 0 0 0 0 0))",
            "(define (report img) (let ((res (gimp-image-get-resolution img)))"
            ' (gimp-message (string-append "image " (number->string (car (gimp-image-base-type img)))'
            ' " " (number->string (car (gimp-image-width img))) " " (number->string (car (gimp-image-height img)))'
            ' " " (number->string (car res)) " " (number->string (cadr res))))))',
        ]
        self.cases = []
        self.failures = []

    def case(self, name, lines, check):
        self.script.append(f'(gimp-message "case {name}")')
        self.script.extend(lines)
        self.cases.append((name, check))

    def path(self, name):
        return os.path.join(self.out, name)

    # -- the cases ---------------------------------------------------------

    def load_valid(self, relative, load_path=None, round_trip=True):
        """The fixture loads with exactly its .bmp's pixels (and, for 8-bit
        ones, its indices and palette); exported to YRV and loaded again, it
        is the same picture."""
        source = os.path.join(self.data, relative)
        name = os.path.basename(load_path or source)
        first = self.path(name + ".png")
        exported = self.path(name + ".yrv")
        lines = [f"(let ((img (yrv-load {scheme_string(load_path or source)})))"
                 f" (report img) (png-save img {scheme_string(first)})"]
        if round_trip:
            lines.append(f" (file-yrv-save RUN-NONINTERACTIVE img (drawable img) {scheme_string(exported)}"
                         f" {scheme_string(exported)} 0 0)")
        lines.append(" (gimp-image-delete img))")
        bmp = source[:-4] + ".bmp"

        def check(output):
            eight = Image.open(bmp).mode == "P"
            self.expect_image(output, 2 if eight else 0, Image.open(bmp).size, (72.0, 72.0 if eight else 144.0))
            if eight:
                indices, palette = indices_and_palette(bmp)
                got, _ = indices_and_palette(first)
                colormap = png_palette(first)
                if not numpy.array_equal(got, indices):
                    return "the indices differ from the .bmp's"
                if colormap != palette[:len(colormap)] or int(indices.max()) >= len(colormap):
                    return f"the colour map ({len(colormap)} entries) is not the .bmp's table"
            if not numpy.array_equal(rgb(first), rgb(bmp)):
                return "the pixels differ from the .bmp's"
            # Every plug-in call costs GIMP a start of the plug-in (about
            # 0.4 s): the export is read back by libyrv here, the loader
            # being the one just checked.
            if round_trip and not numpy.array_equal(decoded(exported), rgb(bmp)):
                return "exported to YRV, the pixels differ"
            if round_trip and eight and yrv.info(exported).depth != 8:
                return "an indexed image was not exported as an 8-bit picture"
            return None

        self.case(f"load {name}", lines, check)

    def load_cut(self, relative, keep):
        """A file cut short loads with a warning, as the viewer shows it."""
        with open(os.path.join(self.data, relative), "rb") as whole:
            data = whole.read()
        cut = self.path(os.path.basename(relative)[:-4] + "-cut.yrv")
        with open(cut, "wb") as part:
            part.write(data[:keep(yrv.info(os.path.join(self.data, relative)))])
        png = cut + ".png"
        self.case(f"cut {os.path.basename(cut)}",
                  [f"(let ((img (yrv-load {scheme_string(cut)}))) (png-save img {scheme_string(png)}) (gimp-image-delete img))"],
                  lambda output: None if "ends early" in output and numpy.array_equal(
                      rgb(png), decoded(cut)) else "no warning, or not the viewer's pixels")

    def load_failure(self, relative, words):
        source = os.path.join(self.data, relative)

        def check(output):
            if "is not a YRV picture GIMP can open" not in output or words not in output:
                return f"GIMP's error does not say '{words}'"
            return None

        self.case(f"fail {relative}", [f"(catch #f (yrv-load {scheme_string(source)}))"], check)

    def load_bomb(self, relative, size, warning):
        source = os.path.join(self.data, relative)

        def check(output):
            if f"image {2 if size == (16384, 16384) else 0} {size[0]} {size[1]}" not in output:
                return "it did not load at its size"
            if warning and warning not in output:
                return f"no warning '{warning}'"
            return None

        self.case(f"bomb {relative}",
                  [f"(let ((img (yrv-load {scheme_string(source)}))) (report img) (gimp-image-delete img))"], check)

    def export_writer(self, name):
        """GIMP hands the PNG's pixels to the plug-in unchanged, so it writes
        the file every writer writes, byte for byte."""
        source = os.path.join(self.data, "writers", name + ".png")
        out = self.path("writer-" + name + ".yrv")
        expected = os.path.join(self.data, "writers", name + ".yrv")
        self.case(f"writer {name}",
                  [f"(let ((img (car (file-png-load RUN-NONINTERACTIVE {scheme_string(source)} {scheme_string(source)}))))"
                   f" (file-yrv-save RUN-NONINTERACTIVE img (drawable img) {scheme_string(out)} {scheme_string(out)} 0 0)"
                   " (gimp-image-delete img))"],
                  lambda output: None if open(out, "rb").read() == open(expected, "rb").read()
                  else f"not byte for byte {expected}")

    def export_options(self, relative, depth, parse, run_mode="RUN-NONINTERACTIVE", last_values=None):
        """Depth and parse mode (or the last values) take effect: the file
        loads back as the depth asked for, with the same pixels."""
        source = os.path.join(self.data, relative)
        name = f"{os.path.basename(source)[:-4]}-d{depth}-p{parse}-{run_mode}"
        out = self.path(name + ".yrv")
        lines = []
        if last_values:
            lines.append(f'(gimp-procedural-db-set-data "file-yrv-save" 8 #({" ".join(map(str, last_values))}))')
        lines.append(f"(let ((img (yrv-load {scheme_string(source)})))"
                     f" (file-yrv-save {run_mode} img (drawable img) {scheme_string(out)} {scheme_string(out)} {depth} {parse})"
                     f" (gimp-image-delete img))")
        bmp = source[:-4] + ".bmp"
        effective = last_values[0] if last_values else depth

        def check(output):
            depth = yrv.info(out).depth
            if depth != (15 if effective == 15 else 8):
                return f"a {depth}-bit picture"
            if not numpy.array_equal(decoded(out), rgb(bmp)):
                return "the pixels differ from the .bmp's"
            return None

        self.case(f"options {name}", lines, check)

    def export_refused(self, name, make_image, words):
        """A picture the format cannot hold: GIMP's error, and no file."""
        out = self.path(name + ".yrv")
        self.case(f"refused {name}",
                  [f"(let ((img {make_image})) (catch #f (file-yrv-save RUN-NONINTERACTIVE img (drawable img)"
                   f" {scheme_string(out)} {scheme_string(out)} {words[1]} 0)) (gimp-image-delete img))"],
                  lambda output: None if words[0] in output and "cannot be written as a YRV picture" in output
                  and not os.path.exists(out) else f"no error saying '{words[0]}', or a file was written")

    # -- running -----------------------------------------------------------

    def run(self):
        script = os.path.join(self.work, "batch.scm")
        with open(script, "w") as out:
            out.write("\n".join(self.script) + '\n(gimp-message "case end")\n')
        # babl's conversions, cached across runs: without them each plug-in
        # call takes a quarter longer.
        cache = os.path.join(os.path.dirname(self.work), "cache")
        environment = dict(os.environ, GIMP2_DIRECTORY=self.directory, HOME=self.work, XDG_CACHE_HOME=cache,
                           LANG="C.UTF-8")
        environment.pop("DISPLAY", None)
        started = time.monotonic()
        process = subprocess.run(["gimp-console", "-i", "-d", "-f", "-b", f"(load {scheme_string(script)})",
                                  "-b", "(gimp-quit 0)"], env=environment, capture_output=True, text=True,
                                 timeout=600)
        seconds = time.monotonic() - started
        output = process.stdout + process.stderr
        with open(os.path.join(self.work, "gimp-console.log"), "w") as log:
            log.write(output)
        failures = []
        if process.returncode != 0:
            failures.append(f"gimp-console exited with status {process.returncode}")
        # A plug-in that dies says so through GIMP ("crashed"); a batch
        # error outside a catch stops the script ("batch command").
        for sign in ("crashed", "batch command experienced", "EEEEeEeek", "CRITICAL"):
            if sign in output:
                failures.append(f"GIMP's output says '{sign}'")
        pieces = output.split("script-fu-Warning: case ")
        said = {}
        for piece in pieces[1:]:
            title, _, rest = piece.partition("\n")
            said[title.strip()] = rest
        if "end" not in said:
            failures.append("the batch did not reach its end")
        for name, check in self.cases:
            if name not in said:
                failures.append(f"{name}: not run")
                continue
            try:
                problem = check(said[name])
            except (OSError, AssertionError) as error:
                problem = str(error)
            if problem:
                failures.append(f"{name}: {problem}")
        print(f"gimp: {len(self.cases)} cases in one gimp-console run of {seconds:.1f} s")
        if failures:
            print("\n".join(failures))
            print(f"(GIMP's output: {os.path.join(self.work, 'gimp-console.log')})")
            return 1
        return 0

    def expect_image(self, output, kind, size, resolution):
        line = f"image {kind} {size[0]} {size[1]} {resolution[0]} {resolution[1]}"
        reported = re.search(r"image .*", output)
        assert line in output, f"GIMP reports '{reported and reported.group(0)}', not '{line}'"


def batch(plugins, data, work):
    job = Batch(plugins, data, work)
    valid = sorted(name for name in os.listdir(os.path.join(data, "valid")) if name.endswith(".yrv"))
    # Exported again: every kind of colour table, both depths, the largest.
    exported = ("edge-", "n8-", "t8-640", "t8-800", "c15-640", "c15-w48", "t8-w48", "t8-w03")
    for name in valid:
        job.load_valid(os.path.join("valid", name), round_trip=name.startswith(exported))
    # By content alone: GIMP finds the plug-in from the signature.
    for name in ("t8-w17-rings.yrv", "c15-w31-rings.yrv"):
        hidden = job.path(name[:-4] + ".picture")
        shutil.copy(os.path.join(data, "valid", name), hidden)
        job.load_valid(os.path.join("valid", name), load_path=hidden, round_trip=False)
    # Cut in the middle of the stream and right after the header.
    job.load_cut("valid/t8-640x480-landscape.yrv", lambda info: info.data_offset + info.stream_size // 2)
    job.load_cut("valid/c15-w48-noise.yrv", lambda info: info.data_offset + 8)
    for relative, words in FAILURES.items():
        job.load_failure(relative, words)
    for relative, (width, height, warning) in LOADING_BOMBS.items():
        job.load_bomb(relative, (width, height), warning)
    for name in ("two-colours", "three-hundred-colours", "translucent"):
        job.export_writer(name)
    job.export_options("valid/t8-w48-dither.yrv", 15, 2)
    job.export_options("valid/t8-w33-rectangles.yrv", 8, 1)
    job.export_options("valid/c15-w32-noise32.yrv", 0, 1)
    job.export_options("valid/c15-w48-noise.yrv", 15, 2)
    # The last values, as the dialog would have kept them: depth 15, greedy.
    job.export_options("valid/t8-w07-checker.yrv", 0, 0, "RUN-WITH-LAST-VALS", last_values=[15, 0, 0, 0, 2, 0, 0, 0])
    wide = "(let* ((img (car (gimp-image-new 65536 1 RGB))) (layer (car (gimp-layer-new img 65536 1 RGB-IMAGE \"x\" 100 LAYER-MODE-NORMAL))))" \
           " (gimp-image-insert-layer img layer 0 0) img)"
    job.export_refused("too-wide", wide, ("width or height", 0))
    colours = os.path.join(data, "writers", "three-hundred-colours.png")
    job.export_refused("too-many-colours", f"(car (file-png-load RUN-NONINTERACTIVE {scheme_string(colours)} {scheme_string(colours)}))",
                       ("256", 8))
    return job.run()


def gui(plugins, desktop_check, picture, shots):
    work = os.path.join(shots, "..", "gui-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    directory = private_gimp_directory(work)
    write_gimprc(directory, plugins)
    # The window on the whole of desktop_check's 800 x 600 screen, where
    # GIMP would put its default size partly off it.
    with open(os.path.join(directory, "sessionrc"), "w") as sessionrc:
        for factory in ("gimp-single-image-window", "gimp-empty-image-window", "gimp-image-window"):
            sessionrc.write(f'(session-info "toplevel" (factory-entry "{factory}") (position 0 0) (size 800 600))\n')
    environment = dict(os.environ, GIMP2_DIRECTORY=directory)
    return subprocess.run([sys.executable, desktop_check, "viewer", "gimp", picture, shots, "--",
                           "gimp", "--no-splash", "--new-instance"], env=environment).returncode


def main(argv):
    if len(argv) == 5 and argv[1] == "batch":
        return batch(*argv[2:])
    if len(argv) == 6 and argv[1] == "gui":
        return gui(*argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
