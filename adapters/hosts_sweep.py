#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Damaged pictures through the hosts' own programs, with the project's
modules in them: ImageMagick's convert, libvips' vips and imlib2's
imlib2_conv. The adapters' glue runs inside those programs, so this sweep
stands where a fuzz target cannot: from an 8-bit and a 15-bit picture, every
twentieth prefix (and the header cut at each byte) and sixty copies with
bytes changed at seeded places, each run through each program. Every run
must end by itself (no signal, no hang), and a file whose header the
library refuses must be refused by the program too.

    hosts_sweep.py DATA LIBYRV MAGICK_CODERS VIPSHOME IMLIB2_LOADERS"""
import ctypes
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

DATA, LIBYRV, CODERS, VIPSHOME, LOADERS = sys.argv[1:6]
PICTURES = ["t8-w33-rectangles.yrv", "c15-w17-gradient.yrv"]

lib = ctypes.CDLL(LIBYRV)


def header_refused(data):
    """True when the library refuses the header (not when it only finds the
    stream short, which the hosts show as the viewer does)."""
    info = (ctypes.c_uint8 * 2048)()
    ctypes.c_uint32.from_buffer(info).value = 1160  # YRV_INFO_SIZE_V2
    return lib.yrv_read_info(bytes(data), len(data), info, None) != 0


def variants(data, seed):
    out = {}
    for cut in range(0, 0x24):
        out[f"header-{cut}"] = data[:cut]
    for k in range(1, 20):
        cut = len(data) * k // 20
        out[f"prefix-{cut}"] = data[:cut]
    rng = random.Random(seed)
    for k in range(60):
        changed = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            changed[rng.randrange(len(changed))] = rng.randrange(256)
        out[f"changed-{k}"] = bytes(changed)
    return out


def main():
    system_coders = subprocess.run(["convert", "-list", "configure"], capture_output=True, text=True).stdout
    system_coders = next((line.split()[1] for line in system_coders.splitlines() if line.startswith("CODER_PATH")), "")
    # imlib2's path replaces its own folder, which has the PNG saver.
    imlib2_own = subprocess.run(["pkg-config", "--variable=libdir", "imlib2"], capture_output=True,
                                text=True).stdout.strip() + "/imlib2/loaders"
    env = dict(os.environ, MAGICK_CODER_MODULE_PATH=f"{CODERS}:{system_coders}", VIPSHOME=VIPSHOME,
               IMLIB2_LOADER_PATH=f"{LOADERS}:{imlib2_own}")
    faults = []
    runs = 0
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        for seed, name in enumerate(PICTURES):
            data = (Path(DATA) / "valid" / name).read_bytes()
            # Each program must read the whole picture through the module,
            # or the sweep would prove nothing.
            whole = {"convert": ["convert", str(Path(DATA) / "valid" / name), str(work / "whole.png")],
                     "vips": ["vips", "copy", str(Path(DATA) / "valid" / name), str(work / "whole.png")],
                     "imlib2_conv": ["imlib2_conv", str(Path(DATA) / "valid" / name), str(work / "whole.png")]}
            for program, command in whole.items():
                done = subprocess.run(command, env=env, capture_output=True, timeout=30)
                if done.returncode != 0:
                    faults.append(f"{program} cannot read {name} through the module: {done.stderr.decode()[-300:]}")
            for label, bytes_ in variants(data, seed).items():
                path = work / f"{label}.yrv"
                path.write_bytes(bytes_)
                refused = header_refused(bytes_)
                for program, command in {
                    "convert": ["convert", f"yrv:{path}", str(work / "out.png")],
                    "vips": ["vips", "copy", str(path), str(work / "out.png")],
                    "imlib2_conv": ["imlib2_conv", str(path), str(work / "out.png")],
                }.items():
                    runs += 1
                    try:
                        done = subprocess.run(command, env=env, capture_output=True, timeout=30)
                    except subprocess.TimeoutExpired:
                        faults.append(f"{program} on {name} {label}: did not end in 30 s")
                        continue
                    if done.returncode < 0:
                        faults.append(f"{program} on {name} {label}: killed by signal {-done.returncode}")
                    elif refused and done.returncode == 0:
                        faults.append(f"{program} on {name} {label}: accepted a header the library refuses")
    if faults:
        sys.exit("hosts_sweep:\n  " + "\n  ".join(faults[:40]))
    print(f"hosts_sweep: {runs} runs through convert, vips and imlib2_conv, each ended as it should")


main()
