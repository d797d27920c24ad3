# SPDX-License-Identifier: MIT
"""Thumbnails of YRV pictures as the desktops' own thumbnail services make
them, each judged by its pixels.

    thumbnail_services.py gnome PREFIX PICTURE...
        GNOME's thumbnail factory (GnomeDesktop.DesktopThumbnailFactory,
        what Nautilus uses): generate_thumbnail and save_thumbnail of each
        picture at the normal size. The factory runs thumbnailers only
        inside bubblewrap, which sees nothing but /usr, and it takes bwrap
        from PATH with no way around it (only inside Flatpak does it run
        them bare). So the check runs it in a mount namespace of its own in
        which PREFIX (the tree installed by desktop.install) is bound over
        /usr/local: the sandbox binds /usr whole, and with it the prefix's
        yrv-thumbnailer and the libyrv beside it; nothing outside that
        namespace sees the change. Needs root, for the namespace.

    thumbnail_services.py tumbler PREFIX PICTURE...
        Xfce's Tumbler: tumblerd on a private D-Bus session bus, asked over
        org.freedesktop.thumbnails.Thumbnailer1 (Queue, then Ready and
        Finished) for the normal flavour, with PREFIX's share folder before
        /usr/share so its desktop-thumbnailer plug-in takes yrv.thumbnailer.

    thumbnail_services.py kde PREVIEW PICTURE...
        KDE's: PREVIEW (yrv-kde-preview, a KIO::PreviewJob as Dolphin makes
        one) runs kio-extras' thumbnail worker, which reads the picture
        through QImageReader and the Qt 5 plug-in of QT_PLUGIN_PATH; the
        MIME type comes from XDG_DATA_HOME.

No gdk-pixbuf decodes a YRV picture on the way: GDK_PIXBUF_MODULE_FILE is
an empty list (gdk-pixbuf keeps its built-in PNG loader, with which the
factory and Tumbler read the thumbnailer's PNG), PATH has no
gdk-pixbuf-thumbnailer, and each service's log must show yrv-thumbnailer
run for every picture. GNOME's and Tumbler's thumbnails are the
thumbnailer's own pixels and must be exactly the area filter of the decoded
picture (the one tests/support/area_filter.h defines); KDE's worker decodes
the whole picture and scales it with Qt's smooth scaling, a filter of its
own, so its thumbnails are held to that scaling within a small tolerance.
Everything the services write goes to a private HOME; the thumbnails are
also copied to thumbnails/SERVICE/ in the working folder for a person to
look at.
"""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

import numpy
from PIL import Image

from desktop_check import decoded, private_environment, start_session_bus, stop_group

NORMAL = 128  # the normal size of the thumbnail standard, which all three make here
TIMEOUT = 60


def area_filter(rgb, width, height):
    """The decoded picture scaled to width x height, each pixel the mean of
    the source pixels it covers weighted by the area covered, rounded half
    up: on a grid where a source pixel is width x height units and an output
    pixel W x H, every overlap is whole."""
    H, W = rgb.shape[:2]

    def weights(source, target):
        start = numpy.arange(source)[None, :] * target
        cell = numpy.arange(target)[:, None] * source
        overlap = numpy.minimum(start + target, cell + source) - numpy.maximum(start, cell)
        return numpy.maximum(overlap, 0).astype(numpy.int64)

    rows, columns = weights(H, height), weights(W, width)
    sums = numpy.einsum("jy,yxc,ix->jic", rows, rgb.astype(numpy.int64), columns, optimize=True)
    return ((sums + W * H // 2) // (W * H)).astype(numpy.uint8)


def fitted(width, height, size):
    """The thumbnail's size: the longer side size, the other in proportion."""
    if max(width, height) <= size:
        return width, height
    if width >= height:
        return size, max(1, round(height * size / width))
    return max(1, round(width * size / height)), size


def file_uri(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


def judge(service, picture_path, thumbnail_path, failures, scaled=None):
    """The thumbnail against the picture: exactly the area filter, or, given
    scaled (the picture as the service scales it, from the size), within a
    small tolerance of that. A copy is kept for a person."""
    picture = decoded(picture_path)
    height, width = picture.shape[:2]
    name = os.path.basename(picture_path)
    if not os.path.exists(thumbnail_path):
        failures.append(f"{name}: no thumbnail at {thumbnail_path}")
        return None
    with Image.open(thumbnail_path) as image:
        info = dict(image.info)
        shown = numpy.asarray(image.convert("RGB"))
    kept = os.path.join("thumbnails", service)
    os.makedirs(kept, exist_ok=True)
    shutil.copyfile(thumbnail_path, os.path.join(kept, os.path.splitext(name)[0] + ".png"))
    size = (shown.shape[1], shown.shape[0])
    expected_size = fitted(width, height, NORMAL)
    if size != expected_size:
        failures.append(f"{name}: a thumbnail of {size}, not {expected_size}")
        return info
    if scaled is None:
        expected = area_filter(picture, *size)
        wrong = numpy.any(shown != expected, axis=2)
        if wrong.any():
            failures.append(f"{name}: {int(wrong.sum())} of {wrong.size} pixels differ from the area filter's")
            return info
        print(f"{service}: {name}: {size[0]}x{size[1]}, exactly the area filter's pixels")
    else:
        # The worker's pixels went through a QPixmap, whose depth is the
        # platform's: on a screen of fewer bits a rounding from the scaling
        # done here (on this one, none).
        difference = numpy.abs(shown.astype(int) - scaled(size).astype(int))
        if difference.max() > 2 or difference.mean() > 0.5:
            failures.append(f"{name}: differs from the picture scaled by up to {difference.max()}"
                            f" (mean {difference.mean():.2f})")
            return info
        # And it is the picture, not something else of its size: near the
        # area filter too, as any fair downscaling is.
        rough = numpy.abs(shown.astype(int) - area_filter(picture, *size).astype(int))
        if rough.mean() > 4:
            failures.append(f"{name}: far from the picture (mean difference {rough.mean():.2f})")
            return info
        print(f"{service}: {name}: {size[0]}x{size[1]}, within {difference.max()} of Qt's smooth scaling"
              f" (mean {difference.mean():.2f})")
    return info


def check_thumbnail_keys(name, info, uri, picture_path, failures):
    """The keys the thumbnail standard asks of a thumbnail in the cache."""
    if info is None:
        return
    if info.get("Thumb::URI") != uri:
        failures.append(f"{name}: Thumb::URI is {info.get('Thumb::URI')!r}, not {uri}")
    # Tumbler writes the time with its fraction of a second.
    written = info.get("Thumb::MTime", "")
    if not written.replace(".", "", 1).isdigit() or int(float(written)) != int(os.stat(picture_path).st_mtime):
        failures.append(f"{name}: Thumb::MTime is {info.get('Thumb::MTime')!r}")


def cached(cache, uri):
    return os.path.join(cache, "thumbnails", "normal", hashlib.md5(uri.encode()).hexdigest() + ".png")


def report(service, failures, log=""):
    for failure in failures:
        print(f"{service}: {failure}", file=sys.stderr)
    if failures and log:
        print(log[-6000:], file=sys.stderr)
    return 1 if failures else 0


# -- GNOME -------------------------------------------------------------------

GNOME_FACTORY = """
import os, sys
import gi
gi.require_version("GnomeDesktop", "3.0")
from gi.repository import GnomeDesktop
factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
status = 0
for path in sys.argv[1:]:
    uri = "file://" + __import__("urllib.parse").parse.quote(path)
    mtime = int(os.stat(path).st_mtime)
    try:
        pixbuf = factory.generate_thumbnail(uri, "image/x-yrv", None)
        factory.save_thumbnail(pixbuf, uri, mtime, None)
    except Exception as error:
        print(f"{path}: {error}", file=sys.stderr)
        status = 1
sys.exit(status)
"""


def gnome(prefix, pictures):
    if os.geteuid() != 0:
        print("gnome: the check binds the prefix under /usr in a mount namespace of its own, which needs root",
              file=sys.stderr)
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="yrv-gnome-thumbnails-") as home:
        environment = private_environment(home)
        # bwrap is all the factory needs from PATH; inside the sandbox the
        # same PATH finds the prefix's yrv-thumbnailer under /usr/local.
        tools = os.path.join(home, "bin")
        os.makedirs(tools)
        os.symlink(shutil.which("bwrap") or "/usr/bin/bwrap", os.path.join(tools, "bwrap"))
        empty = os.path.join(home, "no-loaders.cache")
        open(empty, "w").close()
        environment.update({
            "PATH": f"{tools}:/usr/local/bin",
            "XDG_DATA_DIRS": "/usr/local/share",  # the prefix's entry, and no other thumbnailer's
            "GSETTINGS_SCHEMA_DIR": "/usr/share/glib-2.0/schemas",
            "GDK_PIXBUF_MODULE_FILE": empty,
            "G_MESSAGES_DEBUG": "GnomeDesktop",
        })
        pictures = [os.path.abspath(picture) for picture in pictures]
        run = subprocess.run(
            [shutil.which("unshare") or "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
             '"$0" --bind "$1" /usr/local && shift 1 && exec "$@"', shutil.which("mount") or "/usr/bin/mount",
             os.path.abspath(prefix),
             sys.executable, "-c", GNOME_FACTORY, *pictures],
            env=environment, capture_output=True, text=True, timeout=TIMEOUT, cwd=home)
        log = run.stdout + run.stderr
        if run.returncode != 0:
            failures.append(f"the factory failed (status {run.returncode})")
        launched = [line.split("About to launch script: ", 1)[1] for line in log.splitlines()
                    if "About to launch script: " in line]
        for picture in pictures:
            name = os.path.basename(picture)
            suffix = os.path.splitext(name)[1]
            ran = [command for command in launched if f"--ro-bind {picture} /tmp/gnome-desktop-file-to-thumbnail{suffix} "
                   in command]
            if len(ran) != 1 or not ran[0].startswith("bwrap ") or " yrv-thumbnailer -s 128 " not in ran[0]:
                failures.append(f"{name}: the factory did not run yrv-thumbnailer in bwrap for it: {ran}")
            uri = file_uri(picture)
            info = judge("gnome", picture, cached(environment["XDG_CACHE_HOME"], uri), failures)
            check_thumbnail_keys(name, info, uri, picture, failures)
    if not failures:
        print("gnome: the factory ran yrv-thumbnailer in its bubblewrap sandbox for each picture")
    return report("gnome", failures, log)


# -- Tumbler -------------------------------------------------------------------

SERVICE = "org.freedesktop.thumbnails.Thumbnailer1"
SERVICE_PATH = "/org/freedesktop/thumbnails/Thumbnailer1"


def tumbler(prefix, pictures):
    from gi.repository import Gio, GLib

    daemons = glob.glob("/usr/lib/*/tumbler-1/tumblerd")
    if not daemons:
        print("tumbler: tumblerd is not installed (scripts/setup.sh installs tumbler)", file=sys.stderr)
        return 1
    prefix = os.path.abspath(prefix)
    pictures = [os.path.abspath(picture) for picture in pictures]
    uris = [file_uri(picture) for picture in pictures]
    failures = []
    with tempfile.TemporaryDirectory(prefix="yrv-tumbler-") as home:
        environment = private_environment(home)
        log_path = os.path.join(home, "log.txt")
        log = open(log_path, "w")
        bus, address = start_session_bus(environment, log)
        environment["DBUS_SESSION_BUS_ADDRESS"] = address
        empty = os.path.join(home, "no-loaders.cache")
        open(empty, "w").close()
        environment.update({
            # Only the prefix's programs: no gdk-pixbuf-thumbnailer.
            "PATH": os.path.join(prefix, "bin"),
            "XDG_DATA_DIRS": f"{prefix}/share:/usr/share",
            # Tumbler's own gdk-pixbuf plug-in comes before the desktop
            # thumbnailers (priority 2 against 0 in tumbler.rc) and would
            # take YRV pictures wherever the loader is installed; with no
            # loaders listed it cannot.
            "GDK_PIXBUF_MODULE_FILE": empty,
            "G_MESSAGES_DEBUG": "all",
        })
        with log:
            daemon = subprocess.Popen([daemons[0]], env=environment, stdout=log, stderr=log, start_new_session=True)
            try:
                connection = Gio.DBusConnection.new_for_address_sync(
                    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
                loop = GLib.MainLoop()
                signals = []

                def received(connection, sender, path, interface, name, parameters):
                    signals.append((name, parameters.unpack()))
                    if name == "Finished":
                        loop.quit()

                connection.signal_subscribe(None, SERVICE, None, SERVICE_PATH, None, Gio.DBusSignalFlags.NONE, received)
                deadline = time.monotonic() + TIMEOUT
                while not connection.call_sync(
                        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                        GLib.Variant("(s)", (SERVICE,)), None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]:
                    if time.monotonic() > deadline or daemon.poll() is not None:
                        raise RuntimeError(f"tumblerd did not take {SERVICE}")
                    time.sleep(0.05)
                handle, = connection.call_sync(
                    SERVICE, SERVICE_PATH, SERVICE, "Queue",
                    GLib.Variant("(asasssu)", (uris, ["image/x-yrv"] * len(uris), "normal", "default", 0)),
                    None, Gio.DBusCallFlags.NONE, -1, None).unpack()
                GLib.timeout_add_seconds(TIMEOUT, loop.quit)
                loop.run()
            except (RuntimeError, GLib.Error) as error:
                failures.append(str(error))
                signals = []
                handle = None
            finally:
                for process in (daemon, bus):
                    stop_group(process)
        with open(log_path) as log:
            output = log.read()
        if handle is not None:
            ours = [(name, values) for name, values in signals if values[0] == handle]
            ready = [uri for name, values in ours if name == "Ready" for uri in values[1]]
            errors = [values[1:] for name, values in ours if name == "Error"]
            if not any(name == "Finished" for name, _ in ours):
                failures.append(f"no Finished for the request in {TIMEOUT} s")
            if errors:
                failures.append(f"Error: {errors}")
            if sorted(ready) != sorted(uris):
                failures.append(f"Ready for {ready}, not {uris}")
        entry = os.path.join(prefix, "share", "thumbnailers", "yrv.thumbnailer")
        if f"Registered thumbnailer '{entry}'" not in output:
            failures.append(f"tumblerd did not take {entry}")
        for picture, uri in zip(pictures, uris):
            name = os.path.basename(picture)
            if f"'Exec=yrv-thumbnailer -s %s %u %o': Handling URI '{uri}'" not in output:
                failures.append(f"{name}: tumblerd did not run yrv-thumbnailer for it")
            info = judge("tumbler", picture, cached(environment["XDG_CACHE_HOME"], uri), failures)
            check_thumbnail_keys(name, info, uri, picture, failures)
    if not failures:
        print("tumbler: tumblerd ran yrv.thumbnailer for each picture over D-Bus")
    return report("tumbler", failures, output)


# -- KDE -----------------------------------------------------------------------

def qt_smooth_scaled(preview, picture, size, home):
    """The decoded picture as QImage::scaled with Qt::SmoothTransformation
    makes it, the worker's own scaling: done by Qt, through the preview
    program's --scale (no Python binding of Qt is installed)."""
    raw = os.path.join(home, "decoded.ppm")
    Image.fromarray(decoded(picture)).save(raw)
    scaled = os.path.join(home, "scaled.png")
    subprocess.run([preview, "--scale", raw, str(size[0]), str(size[1]), scaled], check=True, timeout=TIMEOUT,
                   env={**os.environ, "QT_QPA_PLATFORM": "offscreen"}, capture_output=True)
    with Image.open(scaled) as image:
        return numpy.asarray(image.convert("RGB"))


def kde(preview, pictures):
    failures = []
    pictures = [os.path.abspath(picture) for picture in pictures]
    plugins = os.environ.get("QT_PLUGIN_PATH", "")
    with tempfile.TemporaryDirectory(prefix="yrv-kde-thumbnails-") as home:
        environment = private_environment(home)
        environment.update({
            "QT_QPA_PLATFORM": "offscreen",  # the job needs a QGuiApplication, not a screen
            "QT_DEBUG_PLUGINS": "1",
            "PATH": "/usr/bin:/bin",
            "GDK_PIXBUF_MODULE_FILE": os.path.join(home, "none"),
        })
        outputs = [os.path.join(home, os.path.splitext(os.path.basename(picture))[0] + ".png") for picture in pictures]
        arguments = [str(NORMAL)]
        for picture, output in zip(pictures, outputs):
            arguments += [picture, output]
        run = subprocess.run(["dbus-run-session", "--", preview, *arguments], env=environment,
                             capture_output=True, text=True, timeout=TIMEOUT, cwd=home)
        log = run.stdout + run.stderr
        if run.returncode != 0:
            failures.append(f"{preview} failed (status {run.returncode})")
        plugin = os.path.join(plugins, "imageformats", "libqyrv.so")
        # The worker's messages come out with the program's.
        if f'loaded library "{plugin}"' not in log:
            failures.append(f"the tree's Qt 5 plug-in {plugin} was not loaded")
        for picture, output in zip(pictures, outputs):
            judge("kde", picture, output, failures, lambda size: qt_smooth_scaled(preview, picture, size, home))
    if not failures:
        print("kde: KIO's preview job had kio-extras' thumbnail worker read each picture through the Qt 5 plug-in")
    return report("kde", failures, log)


def main(arguments):
    services = {"gnome": gnome, "tumbler": tumbler, "kde": kde}
    if len(arguments) >= 3 and arguments[0] in services:
        return services[arguments[0]](arguments[1], arguments[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
