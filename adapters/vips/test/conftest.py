# SPDX-License-Identifier: MIT
"""What the libvips tests share: the programs, the fixtures, and running a
program with its peak memory."""
import json
import os
import pathlib
import subprocess

from PIL import Image

DATA = pathlib.Path(os.environ["YRV_TEST_DATA"])
SAMPLES = pathlib.Path(os.environ["YRV_SAMPLES"])
VIPS = os.environ["YRV_VIPS"]
VIPSHEADER = os.environ["YRV_VIPSHEADER"]
VIPSTHUMBNAIL = os.environ["YRV_VIPSTHUMBNAIL"]
TOOL = os.environ["YRV_TOOL"]

VALID = sorted(DATA.glob("valid/*.yrv"))
REFUSED = sorted(DATA.glob("invalid/*.yrv")) + sorted(DATA.glob("bombs/*.yrv"))
WRITERS = sorted(p.stem for p in DATA.glob("writers/*.png"))


class Run:
    def __init__(self, returncode, stdout, stderr, peak_rss):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.peak_rss = peak_rss  # bytes


def run(*command, timeout=120):
    """Runs a program to its end: its exit status (negative: the signal that
    ended it) and output."""
    with open(os.devnull, "rb") as stdin:
        process = subprocess.Popen([str(c) for c in command], stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError(f"{command} ran for more than {timeout} s")
    return Run(process.returncode, stdout.decode(errors="replace"), stderr.decode(errors="replace"), None)


def run_measured(*command, timeout=300):
    """As run, with standard error in the output, and the peak resident
    memory of this one program (wait4's)."""
    out_r, out_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(out_w, 1)
            os.dup2(out_w, 2)
            os.execv(str(command[0]), [str(c) for c in command])
        finally:
            os._exit(127)
    os.close(out_w)
    chunks = []
    while True:
        chunk = os.read(out_r, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(out_r)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    output = b"".join(chunks).decode(errors="replace")
    return Run(code, output, output, usage.ru_maxrss * 1024)


def rgb(path):
    """A picture's pixels as 8-bit RGB bytes, and its size."""
    with Image.open(path) as image:
        return image.size, image.convert("RGB").tobytes()


def info(path, check=False):
    """What the tool says of a YRV file."""
    command = [TOOL, "info", "--json"] + (["--check"] if check else []) + [str(path)]
    return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def cut(source, size, to):
    to.write_bytes(source.read_bytes()[:size])
    return to

