# SPDX-License-Identifier: MIT
"""YRV pictures in real desktop programs, checked by what they show.

    desktop_check.py viewer NAME PICTURE SHOTS -- COMMAND...
        Runs COMMAND PICTURE on a private X display (Xvfb), inside its own
        D-Bus session as a desktop session has one, and takes screenshots of
        the whole display (ImageMagick's import) until one holds the picture:
        a region matching its decoded pixels, at the viewer's own scale.
        Fails when none does in time. The last screenshot is kept as
        SHOTS/NAME.png for a person to look at.

    desktop_check.py actual-size NAME PICTURE SHOTS -- COMMAND...
        The same for the viewer NAME (gthumb, geeqie, ristretto, gwenview)
        set, in its fresh HOME, to show pictures at 1:1, the picture opened
        from a folder of its own: the screenshot (SHOTS/NAME-PICTURE.png)
        must hold the picture's pixels unscaled.

    desktop_check.py thumbnail ENTRY PICTURE OUTDIR
        Runs the thumbnailer entry's Exec line as a file manager does (%s the
        size, %u the file's URI, %i its path, %o the output) for a normal
        and a large size; each must write a PNG that fits the size and holds
        the picture scaled to it.

    desktop_check.py open DESKTOP SHARE PICTURE
        Double-click, as each desktop does it: with XDG_CURRENT_DESKTOP set
        to DESKTOP (GNOME, XFCE, LXQt or KDE), a fresh HOME, and SHARE (an
        installed share folder: the MIME type, the entries and lists of
        adapters/open) before /usr/share, xdg-mime and gio name the
        desktop's viewer as the default for image/x-yrv (its fallback where
        the machine lacks it), gio lists it to open with, and xdg-open and
        gio open of a copy of PICTURE each start it with the file, as
        /proc shows; it is then ended.

    desktop_check.py match-self-test PICTURE
        The matcher on made screens: the picture at 1:1 and scaled, a screen
        without it, and one with another picture of its size.

The decoded pixels come from libyrv through the yrv Python package
(PYTHONPATH, YRV_LIBRARY). The programs find the loaders and the MIME type
through the environment the caller gives (GDK_PIXBUF_MODULE_FILE,
XDG_DATA_HOME, QT_PLUGIN_PATH); everything else they write goes to a
private HOME.
"""

import configparser
import ctypes
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

import numpy
from PIL import Image

SCREEN = (800, 600)
VIEWER_TIMEOUT = float(os.environ.get("YRV_VIEWER_TIMEOUT", 30))


def decoded(path):
    import yrv

    return yrv.decode(path, "RGB").array()


# -- finding a picture on a screen -------------------------------------------

def _close_enough(region, picture, exact):
    """At 1:1 the pixels must be the picture's, but for a few (a cursor or
    an overlay may cover some); scaled, each must be near, as filters
    differ."""
    difference = numpy.abs(region.astype(numpy.int16) - picture.astype(numpy.int16)).max(axis=2)
    if exact:
        return (difference <= 2).mean() >= 0.99
    return difference.mean() <= 10 and (difference <= 40).mean() >= 0.95


def _find_exact(screen, picture):
    height, width = picture.shape[:2]
    rows, columns = screen.shape[:2]
    if height > rows or width > columns:
        return None
    # Candidates: where the corners and the middle all have the picture's
    # colours; then the whole region is compared.
    screen16 = screen.astype(numpy.int16)
    hits = numpy.ones((rows - height + 1, columns - width + 1), bool)
    for y, x in ((0, 0), (0, width - 1), (height - 1, 0), (height - 1, width - 1), (height // 2, width // 2)):
        window = screen16[y:y + hits.shape[0], x:x + hits.shape[1]]
        hits &= numpy.abs(window - picture[y, x].astype(numpy.int16)).max(axis=2) <= 2
    for y, x in zip(*numpy.nonzero(hits)):
        if _close_enough(screen[y:y + height, x:x + width], picture, exact=True):
            return int(x), int(y), 1.0
    return None


def _gray(pixels):
    return pixels.astype(numpy.float64) @ numpy.array([0.299, 0.587, 0.114])


class _Gray:
    """A gray screen to find templates on, by the sum of squared
    differences: the cross term by FFT, the window sums of squares from an
    integral image, both of the screen made once."""

    def __init__(self, gray):
        self.shape = gray.shape
        self.spectrum = numpy.fft.rfft2(gray)
        self.squares = numpy.pad(numpy.cumsum(numpy.cumsum(gray ** 2, axis=0), axis=1), ((1, 0), (1, 0)))

    def best_offset(self, template):
        """(x, y, mean squared difference) where template differs least."""
        rows, columns = self.shape
        height, width = template.shape
        correlation = numpy.fft.irfft2(self.spectrum * numpy.conj(numpy.fft.rfft2(template, self.shape)), self.shape)
        correlation = correlation[: rows - height + 1, : columns - width + 1]
        squares = self.squares
        window = (squares[height:, width:] - squares[:-height, width:] - squares[height:, :-width]
                  + squares[:-height, :-width])
        ssd = window - 2 * correlation + (template ** 2).sum()
        y, x = numpy.unravel_index(numpy.argmin(ssd), ssd.shape)
        return int(x), int(y), ssd[y, x] / template.size


def _find_scaled(screen, picture):
    """Tries the sizes a viewer may show the picture at, from a fifth of it
    to three times it: 5% apart on the screen at half resolution, then,
    around the best, every width at full resolution."""
    height, width = picture.shape[:2]
    source = Image.fromarray(picture)

    def template(scaled_width, half=False):
        size = (scaled_width, round(height * scaled_width / width))
        if half:
            size = (max(1, size[0] // 2), max(1, size[1] // 2))
        return numpy.asarray(source.resize(size, Image.BILINEAR))

    gray = _gray(screen[: screen.shape[0] // 2 * 2, : screen.shape[1] // 2 * 2])
    half_screen = _Gray((gray[::2, ::2] + gray[1::2, ::2] + gray[::2, 1::2] + gray[1::2, 1::2]) / 4)
    coarse = []
    scale = 0.2
    while scale <= 3.0:
        scaled_width = round(width * scale)
        small = template(scaled_width, half=True)
        if 4 <= small.shape[1] <= half_screen.shape[1] and 4 <= small.shape[0] <= half_screen.shape[0]:
            x, y, score = half_screen.best_offset(_gray(small))
            coarse.append((score, scaled_width, 2 * x, 2 * y))
        scale *= 1.05
    if not coarse:
        return None
    _, near_width, near_x, near_y = min(coarse)

    fine = []
    margin = 8
    for scaled_width in range(round(near_width * 0.95), round(near_width * 1.05) + 1):
        shown = template(scaled_width)
        left, top = max(0, near_x - margin), max(0, near_y - margin)
        crop = screen[top:near_y + shown.shape[0] + margin, left:near_x + shown.shape[1] + margin]
        if crop.shape[0] < shown.shape[0] or crop.shape[1] < shown.shape[1]:
            continue
        x, y, score = _Gray(_gray(crop)).best_offset(_gray(shown))
        fine.append((score, left + x, top + y, shown))
    if not fine:
        return None
    _, x, y, shown = min(fine, key=lambda found: found[0])
    region = screen[y:y + shown.shape[0], x:x + shown.shape[1]]
    return (x, y, shown.shape[1] / width) if _close_enough(region, shown, exact=False) else None


def find_picture(screen, picture, scaled=True):
    """(x, y, scale) of the picture on the screen, or None."""
    return _find_exact(screen, picture) or (_find_scaled(screen, picture) if scaled else None)


def match_self_test(picture_path):
    picture = decoded(picture_path)
    height, width = picture.shape[:2]
    failures = []
    for scale, at in ((1.0, (133, 71)), (0.6, (310, 222)), (1.75, (20, 40))):
        screen = numpy.full((SCREEN[1], SCREEN[0], 3), 48, numpy.uint8)
        shown = Image.fromarray(picture).resize((round(width * scale), round(height * scale)), Image.BILINEAR)
        screen[at[1]:at[1] + shown.height, at[0]:at[0] + shown.width] = numpy.asarray(shown)
        found = find_picture(screen, picture)
        if (found is None or abs(found[0] - at[0]) > 2 or abs(found[1] - at[1]) > 2
                or abs(found[2] - scale) > 0.02):
            failures.append(f"at {scale}x, placed at {at}: found {found}")
    empty = numpy.full((SCREEN[1], SCREEN[0], 3), 48, numpy.uint8)
    if find_picture(empty, picture) is not None:
        failures.append("found on a screen without it")
    # Another picture of the same size is not this one.
    other = numpy.ascontiguousarray(picture[::-1, ::-1])
    empty[100:100 + height, 100:100 + width] = other
    if find_picture(empty, picture) is not None:
        failures.append("found where another picture is")
    for failure in failures:
        print(f"match-self-test: {failure}", file=sys.stderr)
    return 1 if failures else 0


# -- viewers ---------------------------------------------------------------

def private_environment(home):
    environment = dict(os.environ)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    environment.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
        "XDG_RUNTIME_DIR": runtime,
        "GSETTINGS_BACKEND": "memory",  # no dconf service to reach
        "NO_AT_BRIDGE": "1",            # no accessibility bus either
        "GDK_BACKEND": "x11",
        "QT_QPA_PLATFORM": "xcb",
        "LANG": "C.UTF-8",
    })
    environment.pop("WAYLAND_DISPLAY", None)
    environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return environment


def accepts(number):
    """Whether a client can reach display NUMBER the way Xlib does here:
    its abstract socket, else the socket file."""
    for address in ("\0/tmp/.X11-unix/X" + number, "/tmp/.X11-unix/X" + number):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(address)
            return True
        except OSError:
            pass
        finally:
            probe.close()
    return False


def start_xvfb(log):
    # With many checks starting servers at once, a server may report a
    # display that a client then cannot reach (seen as "cannot open
    # display"); such a server is replaced by a new one.
    for _ in range(3):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        with os.fdopen(read_end) as displays:
            number = displays.readline().strip()
        deadline = time.monotonic() + 5
        while number and server.poll() is None and not accepts(number) and time.monotonic() < deadline:
            time.sleep(0.05)
        if number and server.poll() is None and accepts(number):
            return server, f":{number}"
        print(f"Xvfb's display :{number} cannot be reached; starting another", file=log, flush=True)
        server.kill()
        server.wait()
    raise RuntimeError("Xvfb did not start")


def screenshot(display, path, environment):
    subprocess.run(["import", "-display", display, "-window", "root", path], env=environment, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    return numpy.asarray(Image.open(path).convert("RGB"))


def adopt_orphans():
    """Makes this process the one that reaps what the viewer's D-Bus session
    leaves behind when it is ended, so nothing lingers as a zombie."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_orphans(seconds=3.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.05)


def stop_group(process):
    """Ends the process we started and everything in its process group: the
    D-Bus session's daemon and the viewer, even when the first has gone."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=5)
            time.sleep(0.2)  # for the rest of the group to follow
        except subprocess.TimeoutExpired:
            pass
    process.wait()


def viewer(name, picture_path, shots, command, prepare=None, press=None, scaled=True):
    """prepare(home, environment) sets up the private HOME before the
    viewer starts; press(environment), which must do no harm when repeated,
    is called on each settled screen until the picture shows at 1:1 after
    it (the viewer may not have loaded the picture when it first is);
    scaled=False counts the picture only at 1:1."""
    picture = decoded(picture_path)
    os.makedirs(shots, exist_ok=True)
    shot = os.path.join(shots, f"{name}.png")
    adopt_orphans()
    with tempfile.TemporaryDirectory(prefix=f"yrv-{name}-") as home:
        environment = private_environment(home)
        if prepare:
            prepare(home, environment)
        log_path = os.path.join(home, "log.txt")
        with open(log_path, "w") as log:
            server, display = start_xvfb(log)
            environment["DISPLAY"] = display
            program = subprocess.Popen(["dbus-run-session", "--", *command, os.path.abspath(picture_path)],
                                       env=environment, stdout=log, stderr=log, start_new_session=True)
            found = elsewhere = None
            previous = searched = None
            try:
                deadline = time.monotonic() + VIEWER_TIMEOUT
                pressed = press is None
                while time.monotonic() < deadline and program.poll() is None:
                    screen = screenshot(display, shot, environment)
                    exact = shown = find_picture(screen, picture, scaled=False)
                    # The scaled search is slower: once for each screen that
                    # has settled (the same twice running).
                    settled = previous is not None and numpy.array_equal(screen, previous)
                    if shown is None and settled and not (searched is not None and numpy.array_equal(screen, searched)):
                        shown = find_picture(screen, picture)
                        searched = screen
                    if press and settled and not (exact and pressed):
                        press(environment)
                        pressed = True
                    elif pressed and (exact or (shown and scaled)):
                        found = shown
                        break
                    elsewhere = shown or elsewhere
                    previous = screen
                    time.sleep(0.3)
                exited = program.poll()
            finally:
                stop_group(program)
                server.terminate()
                server.wait()
                reap_orphans()
        if found:
            x, y, scale = found
            print(f"{name}: the picture is on the screen at ({x}, {y}), scale {scale:.2f}; screenshot: {shot}")
            return 0
        with open(log_path) as log:
            output = log.read()
        reason = f"exited with status {exited}" if exited is not None else f"not in {VIEWER_TIMEOUT:.0f} s"
        if elsewhere:
            reason += f"; it showed at scale {elsewhere[2]:.2f} only"
        shown = "the picture never showed" + ("" if scaled else " at 1:1")
        print(f"{name}: {shown} ({reason}); last screenshot: {shot}\n{output}", file=sys.stderr)
        return 1


# -- viewers at 1:1 --------------------------------------------------------
#
# Each viewer told, in its fresh HOME, to show a picture at its own size, as
# a user would set it; the screenshot must then hold the picture's pixels
# exactly. The picture is opened from a folder of its own: these viewers
# list (and thumbnail) the whole folder a picture is in.

def _write(home, path, text):
    path = os.path.join(home, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(text)


def _gthumb(home, environment):
    # GSettings from a key file in place of dconf, which has no service here.
    environment["GSETTINGS_BACKEND"] = "keyfile"
    _write(home, "config/glib-2.0/settings/keyfile", "[org/gnome/gthumb/image-viewer]\nzoom-change='actual-size'\n")


def _geeqie(home, environment):
    # zoom_mode 0: every picture opens at 1:1 (the default keeps the last
    # zoom, and the first is to fit the window).
    _write(home, "config/geeqie/geeqierc.xml", '<gq>\n<global image.zoom_mode = "0" />\n</gq>\n')


def _ristretto(home, environment):
    # Its settings come from xfconfd, which the D-Bus session starts and
    # which reads them from this file; 1 is "100%" in its default zoom.
    _write(home, "config/xfce4/xfconf/xfce-perchannel-xml/ristretto.xml",
           '<?xml version="1.0" encoding="UTF-8"?>\n<channel name="ristretto" version="1.0">\n'
           '  <property name="image" type="empty">\n    <property name="default-zoom" type="int" value="1"/>\n'
           '  </property>\n</channel>\n')
    # ristretto takes a file's type from libmagic, not from the MIME
    # database, and libmagic knows YRV only from this file; MAGIC names it
    # before the system's list.
    here = os.path.dirname(os.path.abspath(__file__))
    environment["MAGIC"] = os.path.join(here, "yrv.magic") + ":/usr/lib/file/magic.mgc"


def _gwenview(home, environment):
    # gwenview has no setting for opening at 1:1: it fits each picture to
    # the window, and Ctrl+0 then shows it at its own size. Fitting would
    # leave a picture smaller than the window at 1:1 anyway, so it is set to
    # enlarge them: what then shows at 1:1 is the key's doing.
    _write(home, "config/gwenviewrc", "[ImageView]\nEnlargeSmallerImages=true\n")


def _gwenview_press(environment):
    # Without a window manager nothing has the focus, and Qt takes keys only
    # in the window that has it.
    subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gwenview", "windowfocus", "--sync",
                    "key", "ctrl+0"], env=environment, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


ACTUAL_SIZE = {
    "gthumb": (_gthumb, None),
    "geeqie": (_geeqie, None),
    "ristretto": (_ristretto, None),
    "gwenview": (_gwenview, _gwenview_press),
}


def actual_size(name, picture_path, shots, command):
    prepare, press = ACTUAL_SIZE[name]
    stem = os.path.splitext(os.path.basename(picture_path))[0]
    with tempfile.TemporaryDirectory(prefix=f"yrv-{name}-picture-") as folder:
        copy = os.path.join(folder, os.path.basename(picture_path))
        shutil.copyfile(picture_path, copy)
        return viewer(f"{name}-{stem}", copy, shots, command, prepare=prepare, press=press, scaled=False)


# -- thumbnails ------------------------------------------------------------

def expand_exec(line, size, path, output):
    """The Exec line's arguments with its fields filled in, as GNOME's
    thumbnail factory fills them."""
    fields = {"s": str(size), "u": "file://" + urllib.parse.quote(os.path.abspath(path)),
              "i": os.path.abspath(path), "o": output, "%": "%"}
    arguments = []
    for word in shlex.split(line):
        out, at = "", 0
        while at < len(word):
            if word[at] == "%" and at + 1 < len(word) and word[at + 1] in fields:
                out += fields[word[at + 1]]
                at += 2
            else:
                out += word[at]
                at += 1
        arguments.append(out)
    return arguments


def thumbnail(entry_path, picture_path, outdir):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(entry_path)
    section = entry["Thumbnailer Entry"]
    failures = []
    if "image/x-yrv" not in section["MimeType"].split(";"):
        failures.append(f"MimeType is {section['MimeType']}")
    if shutil.which(section["TryExec"]) is None:
        failures.append(f"TryExec {section['TryExec']} is not on PATH")
    picture = decoded(picture_path)
    height, width = picture.shape[:2]
    os.makedirs(outdir, exist_ok=True)
    for size in (128, 256):  # GNOME's normal and large thumbnails
        output = os.path.join(outdir, f"thumbnail-{size}.png")
        if os.path.exists(output):
            os.remove(output)
        arguments = expand_exec(section["Exec"], size, picture_path, output)
        run = subprocess.run(arguments, capture_output=True, text=True, timeout=60)
        if run.returncode != 0 or not os.path.exists(output):
            failures.append(f"{shlex.join(arguments)}: status {run.returncode}, no thumbnail\n{run.stderr}")
            continue
        with Image.open(output) as image:
            kind = image.format
            shown = numpy.asarray(image.convert("RGB"))
        fit = size / max(width, height)
        expected_size = (round(width * fit), round(height * fit))
        got_size = (shown.shape[1], shown.shape[0])
        if kind != "PNG" or max(got_size) > size or abs(got_size[0] - expected_size[0]) > 1 or abs(
                got_size[1] - expected_size[1]) > 1:
            failures.append(f"size {size}: a {kind} of {got_size}, expected a PNG of {expected_size}")
            continue
        expected = numpy.asarray(Image.fromarray(picture).resize(got_size, Image.BOX))
        if not _close_enough(shown, expected, exact=False):
            failures.append(f"size {size}: the thumbnail's pixels are not the picture's")
        else:
            print(f"thumbnail {size}: {got_size[0]}x{got_size[1]} PNG matching the picture: {output}")
    for failure in failures:
        print(f"thumbnail: {failure}", file=sys.stderr)
    return 1 if failures else 0


# -- opening by double-click --------------------------------------------------

# Each desktop's viewer, then the fallbacks mimeapps.list names for any
# desktop, in its order. GNOME has no list of its own: the common one
# starts with its viewer.
FALLBACKS = ["eog", "ristretto", "lximage-qt", "gwenview"]
OWN_VIEWER = {"GNOME": "eog", "XFCE": "ristretto", "LXQt": "lximage-qt", "KDE": "gwenview"}
OPEN_TIMEOUT = 30.0


def expected_viewer(desktop):
    """The first of the desktop's viewer and the fallbacks that is installed."""
    chain = [OWN_VIEWER[desktop]] + [viewer for viewer in FALLBACKS if viewer != OWN_VIEWER[desktop]]
    for viewer in chain:
        if shutil.which(viewer):
            return viewer, chain
    return None, chain


def viewers_opening(folder):
    """(pid, argv) of each viewer process that opens a file in folder: named
    in its command line by path or URI, or (as xdg-utils passes it) relative
    to its working folder there."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                argv = [word.decode(errors="replace") for word in cmdline.read().split(b"\0") if word]
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if not argv or os.path.basename(argv[0]) not in FALLBACKS:
            continue
        if any(folder in word or (cwd == folder and not word.startswith("-")) for word in argv[1:]):
            found.append((int(pid), argv))
    return found


def end_process(pid):
    """Ends a viewer an opener started (ours to reap, as an orphan, or the
    opener's child) and waits until it has gone."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sent)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    return
            except ChildProcessError:
                if not os.path.exists(f"/proc/{pid}"):
                    return
                with open(f"/proc/{pid}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return  # its parent, the opener, reaps it
            time.sleep(0.05)


def start_session_bus(environment, log):
    """A D-Bus session bus that outlives each opener (dbus-run-session ends
    its bus with its command, and a viewer left on it with it)."""
    read_end, write_end = os.pipe()
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                              pass_fds=(write_end,), env=environment, stdout=log, stderr=log,
                              start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as addresses:
        address = addresses.readline().strip()
    if not address:
        stop_group(daemon)
        raise RuntimeError("dbus-daemon did not start")
    return daemon, address


def open_check(desktop, share, picture_path):
    if desktop not in OWN_VIEWER:
        print(f"open: no such desktop {desktop}; one of {', '.join(OWN_VIEWER)}", file=sys.stderr)
        return 2
    viewer, chain = expected_viewer(desktop)
    if viewer is None:
        print(f"open: none of {', '.join(chain)} is installed (scripts/setup.sh installs them)", file=sys.stderr)
        return 1
    entry = f"yrv-open-{viewer}.desktop"
    if viewer != chain[0]:
        print(f"{desktop}: {chain[0]} is not installed here; its fallback is {viewer}")
    failures = []
    adopt_orphans()
    with tempfile.TemporaryDirectory(prefix=f"yrv-open-{desktop}-") as home:
        home = os.path.realpath(home)  # as /proc gives a working folder
        environment = private_environment(home)
        environment.update({
            "XDG_CURRENT_DESKTOP": desktop,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_DATA_DIRS": f"{os.path.abspath(share)}:/usr/share",
        })
        environment.pop("XDG_CONFIG_DIRS", None)
        for variable in ("KDE_SESSION_VERSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION"):
            environment.pop(variable, None)
        if desktop == "KDE":
            # What Plasma sets, and what sends xdg-utils to KDE's own tools.
            environment.update({"KDE_SESSION_VERSION": "5", "KDE_FULL_SESSION": "true"})
        log_path = os.path.join(home, "log.txt")
        with open(log_path, "w") as log:
            server, display = start_xvfb(log)
            environment["DISPLAY"] = display
            bus, address = start_session_bus(environment, log)
            environment["DBUS_SESSION_BUS_ADDRESS"] = address
            try:
                def run(*command):
                    done = subprocess.run(command, env=environment, capture_output=True, text=True,
                                          timeout=60, cwd=home)
                    return done.returncode, done.stdout, done.stderr

                status, out, err = run("xdg-mime", "query", "default", "image/x-yrv")
                if out.strip() != entry:
                    failures.append(f"xdg-mime query default image/x-yrv says '{out.strip()}', not {entry}"
                                    f" (status {status}) {err.strip()}")
                status, out, err = run("gio", "mime", "image/x-yrv")
                default = [line.rsplit(": ", 1)[1].strip() for line in out.splitlines()
                           if line.startswith("Default application for ")]
                registered = [line.strip() for line in out.split("Registered applications:")[-1].split(
                    "Recommended applications:")[0].splitlines() if line.strip()]
                if default != [entry]:
                    failures.append(f"gio mime image/x-yrv gives the default {default}, not {entry}:\n{out}{err}")
                elif entry not in registered:
                    failures.append(f"gio mime image/x-yrv does not offer {entry} to open with:\n{out}")

                for opener in (["xdg-open"], ["gio", "open"]):
                    name = " ".join(opener)
                    # A folder of its own for each: a viewer from before
                    # cannot be taken for this one.
                    folder = os.path.join(home, opener[0])
                    os.makedirs(folder)
                    picture = os.path.join(folder, "x.yrv")
                    shutil.copyfile(picture_path, picture)
                    # xdg-utils' own way runs the viewer and waits for it,
                    # so the opener is not waited for, only the viewer.
                    # On a loaded machine a viewer that the opener starts
                    # may fail to reach the display and exit at once; the
                    # opener then reports success and nothing shows. A
                    # second try tells that apart from an opener that
                    # starts nothing.
                    for attempt in range(2):
                        process = subprocess.Popen([*opener, "x.yrv"], env=environment, cwd=folder,
                                                   stdout=log, stderr=log, start_new_session=True)
                        started = []
                        deadline = time.monotonic() + OPEN_TIMEOUT
                        while time.monotonic() < deadline and not started:
                            started = viewers_opening(folder)
                            if not started and process.poll() not in (None, 0):
                                break
                            time.sleep(0.1)
                        for pid, argv in started:
                            end_process(pid)
                        try:
                            process.wait(timeout=10)
                        except subprocess.TimeoutExpired:
                            stop_group(process)
                        if started or process.returncode != 0:
                            break
                        print(f"{desktop}: {name} x.yrv started no viewer; trying once more", file=log, flush=True)
                    programs = [os.path.basename(argv[0]) for _, argv in started]
                    if not started:
                        failures.append(f"{name} x.yrv started no viewer (exit status {process.returncode})")
                    elif programs != [viewer]:
                        failures.append(f"{name} x.yrv started {', '.join(' '.join(argv) for _, argv in started)},"
                                        f" not {viewer}")
                    else:
                        print(f"{desktop}: {name} x.yrv started {' '.join(started[0][1])}")
            finally:
                stop_group(bus)
                server.terminate()
                server.wait()
                reap_orphans()
        if failures:
            with open(log_path) as log:
                output = log.read()
            for failure in failures:
                print(f"open {desktop}: {failure}", file=sys.stderr)
            print(output[-4000:], file=sys.stderr)
            return 1
    print(f"{desktop}: xdg-mime and gio name {entry}; xdg-open and gio open start {viewer}")
    return 0


def main(arguments):
    if arguments[:1] == ["viewer"] and len(arguments) >= 6 and arguments[4] == "--":
        return viewer(arguments[1], arguments[2], arguments[3], arguments[5:])
    if arguments[:1] == ["actual-size"] and len(arguments) >= 6 and arguments[4] == "--" and arguments[1] in ACTUAL_SIZE:
        return actual_size(arguments[1], arguments[2], arguments[3], arguments[5:])
    if arguments[:1] == ["thumbnail"] and len(arguments) == 4:
        return thumbnail(*arguments[1:])
    if arguments[:1] == ["open"] and len(arguments) == 4:
        return open_check(*arguments[1:])
    if arguments[:1] == ["match-self-test"] and len(arguments) == 2:
        return match_self_test(arguments[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
