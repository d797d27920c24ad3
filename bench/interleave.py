#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs the benchmark's processes side by side and prints its tables.

Every process (the native benchmark in 64 and 32 bits, the Windows host with
ifyrv.spi and with ifyrv.sph under Wine) is started once, loads and checks
the prepared pictures, and then answers "time CONTESTANT PICTURE" with the
median of single calls. A round asks every process about every picture and
contestant, the same contest in every process one right after the other, so
that each ratio, between contestants or between processes, comes from one
period of the machine. Each figure is the median over the rounds of the
per-round ratio, with the lowest and highest round beside it.

Page faults per call are counted by each process around its timed calls
(the Windows host through GetProcessMemoryInfo), or, where it cannot (Wine
leaves that count at 0), by Linux's count for the process (/proc/PID/stat).

Usage: interleave.py --prepared DIR --rounds N [--encode-rounds K]
                     [--raw FILE] LABEL=COMMAND ...
LABELs: native64, native32, wine32, wine64 (any may be left out).
"""

import argparse
import math
import os
import shlex
import statistics
import subprocess
import sys

# In the order each round asks for them: the contests compared most closely
# side by side are asked one right after the other.
# libyrv's C interface: yrv_decode in each layout, each beside the earlier
# version's when there is one, then the row decoder fed in pieces.
LAYOUTS = ["index8", "rgb24", "bgr24", "rgba32", "bgra32", "dib"]
CAPI = [c for layout in LAYOUTS for c in (f"capi-{layout}", f"capi-{layout}-before")] + ["capi-feed"]
NATIVE = ["yrv", "strips", "libdeflate", "zlib", "lz4", "memcpy",
          "getpicture", "getpicture-before", "floor", "png", "libdeflate-dib", "zlib-dib", "webp"] + CAPI
WINE = ["getpicture", "getpicture-before", "floor"]
# Offered only by a process given an earlier version to compare with: its
# "ready" line names getpicture-before and capi-before.
BEFORE = {"getpicture-before": "getpicture-before"}
BEFORE.update({c: "capi-before" for c in CAPI if c.endswith("-before")})


def applies(contestant, picture):
    """Palette indices are for 8-bit pictures only."""
    return not contestant.startswith("capi-index8") or picture["format"] == 1


class Server:
    def __init__(self, label, command):
        self.label = label
        # exec: the process asked is the one whose faults /proc counts.
        self.process = subprocess.Popen("exec " + command, shell=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        line = self.process.stdout.readline().strip()
        extras = line.split()[1:]
        if not line.startswith("ready"):
            sys.exit(f"interleave: {label} did not start ({line!r})")
        self.pid = self.process.pid
        if label.startswith("wine"):
            # 64-bit Wine runs the program in a process of its own, started
            # by start.exe; find it by its command line.
            words = shlex.split(command)
            program = next(w for w in words if w.endswith(".exe"))
            found = []
            for entry in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        cmdline = f.read().decode(errors="replace")
                except OSError:
                    continue
                if os.path.basename(program) in cmdline and words[-1] in cmdline and "start.exe" not in cmdline:
                    found.append(int(entry))
            if found:
                self.pid = max(found)
        self.contestants = [c for c in (WINE if label.startswith("wine") else NATIVE + ["encode"])
                            if c not in BEFORE or BEFORE[c] in extras]

    def faults(self):
        """Minor and major faults of the process and its children so far."""
        try:
            with open(f"/proc/{self.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return int(fields[7]) + int(fields[9])
        except OSError:
            return None

    def time(self, contestant, picture, calls):
        before = self.faults()
        self.process.stdin.write(f"time {contestant} {picture} {calls}\n")
        answer = self.process.stdout.readline().split()
        after = self.faults()
        if len(answer) < 3 or answer[0] == "error":
            sys.exit(f"interleave: {self.label} could not time {contestant} on {picture}: {answer}")
        nanoseconds, own, count = float(answer[0]), float(answer[1]), int(answer[2])
        # The warm-up call is one more than those timed.
        kernel = (after - before) / (count + 1) if before is not None and after is not None else -1
        return nanoseconds, own if own >= 0 else kernel

    def close(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.close()
        self.process.wait()


def read_prepared(folder):
    pictures = []
    with open(os.path.join(folder, "prepared.tsv")) as table:
        for line in table:
            f = line.split("\t")
            pictures.append(dict(name=f[0], format=int(f[1]), width=int(f[2]), height=int(f[3]),
                                 decoded=int(f[4]), bits=int(f[5]), colours=int(f[10]), palette_png=f[11] == "1",
                                 yrv=int(f[12]), png=int(f[13]), png9=int(f[14]), webp=int(f[15])))
    return pictures


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


class Figures:
    """Per-round values of one figure; prints as median [lowest-highest]."""

    def __init__(self, values):
        self.values = [v for v in values if v is not None and v == v]

    def median(self):
        return statistics.median(self.values) if self.values else float("nan")

    def text(self, digits=2):
        if not self.values:
            return "-"
        low, high = min(self.values), max(self.values)
        f = f"{{:.{digits}f}}"
        return f"{f.format(self.median())} [{f.format(low)}-{f.format(high)}]"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prepared", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--encode-rounds", type=int, default=3)
    parser.add_argument("--raw")
    parser.add_argument("servers", nargs="+")
    args = parser.parse_args()

    pictures = read_prepared(args.prepared)
    servers = []
    for spec in args.servers:
        label, command = spec.split("=", 1)
        print(f"interleave: starting {label}", file=sys.stderr)
        servers.append(Server(label, command))
    by_label = {s.label: s for s in servers}

    # times[label][contestant][picture] = [ns per round], faults likewise
    times = {s.label: {} for s in servers}
    faults = {s.label: {} for s in servers}
    for round_ in range(args.rounds):
        print(f"interleave: round {round_ + 1} of {args.rounds}", file=sys.stderr)
        order = servers[round_ % len(servers):] + servers[:round_ % len(servers)]
        for picture in pictures:
            for contestant in NATIVE + ["encode"]:
                if contestant == "encode" and round_ >= args.encode_rounds:
                    continue
                for server in order:
                    if contestant not in server.contestants or not applies(contestant, picture):
                        continue
                    calls = 1 if contestant == "encode" else 5
                    ns, f = server.time(contestant, picture["name"], calls)
                    times[server.label].setdefault(contestant, {}).setdefault(picture["name"], []).append(ns)
                    faults[server.label].setdefault(contestant, {}).setdefault(picture["name"], []).append(f)
    for server in servers:
        server.close()

    if args.raw:
        with open(args.raw, "w") as raw:
            for label, table in times.items():
                for contestant, rows in table.items():
                    for name, values in rows.items():
                        raw.write("\t".join([label, contestant, name] + [f"{v:.1f}" for v in values]) + "\n")

    def t(label, contestant, name):
        return times.get(label, {}).get(contestant, {}).get(name, [])

    def per_round(function, rounds=None):
        n = args.rounds if rounds is None else rounds
        out = []
        for r in range(n):
            try:
                out.append(function(r))
            except (IndexError, ZeroDivisionError, ValueError):
                pass
        return Figures(out)

    names = [p["name"] for p in pictures]
    photos = [n for n in names if n.startswith("photo")]
    w = max(len(n) for n in names) + 1

    for label in ("native64", "native32"):
        if label not in by_label:
            continue
        bits = "64" if label == "native64" else "32"
        print(f"\n== The decoder alone, native {bits}-bit: speed ratios over anchors decoding the same decoded bytes"
              f"\n   (anchor's time / decoder's time: above 1 the decoder is faster); strips: their time over"
              f" the whole decode's")
        print(f"{'picture':<{w}} {'yrv MB/s':>9} {'/libdeflate':>18} {'/zlib':>18} {'/lz4':>18} {'strips/yrv':>18}")
        for n in names:
            size = next(p["decoded"] for p in pictures if p["name"] == n)
            mbs = per_round(lambda r: size / t(label, "yrv", n)[r] * 1e3)
            cells = [per_round(lambda r, a=a: t(label, a, n)[r] / t(label, "yrv", n)[r])
                     for a in ("libdeflate", "zlib", "lz4")]
            strips = per_round(lambda r: t(label, "strips", n)[r] / t(label, "yrv", n)[r])
            print(f"{n:<{w}} {mbs.median():>9.0f} " + " ".join(f"{c.text():>18}" for c in cells) +
                  f" {strips.text():>18}")
        for subset, title in ((names, "all 12"), ([n for n in names if n.endswith("/8")], "8-bit"),
                              ([n for n in names if n.endswith("/15")], "15-bit")):
            g = per_round(lambda r: geomean([t(label, "libdeflate", n)[r] / t(label, "yrv", n)[r] for n in subset]))
            print(f"geometric mean yrv over libdeflate, {title}: {g.text()}")
        worst = per_round(lambda r: min(t(label, "libdeflate", n)[r] / t(label, "yrv", n)[r] for n in photos))
        print(f"slowest photograph, yrv over libdeflate: {worst.text()}")

        print(f"\n== The whole GetPicture, native {bits}-bit: every contestant makes the same display-ready bitmap"
              f"\n   in a fresh zero-initialised block (webp: blue-green-red for 8-bit pictures too)."
              f"\n   gp/(yrv+floor): GetPicture's time over the decoder's and the floor's; other columns are"
              f"\n   anchor's time / GetPicture's time (above 1: GetPicture is faster); faults: per call")
        has_before = "getpicture-before" in by_label[label].contestants
        print(f"{'picture':<{w}} {'getpic us':>9} {'floor us':>9} {'gp/(yrv+floor)':>18} {'/png':>18} "
              f"{'/libdeflate-dib':>18} {'/zlib-dib':>18} {'/webp':>18} {'faults gp/floor':>15}" +
              (f" {'before/gp':>18} {'faults before':>13}" if has_before else ""))
        for n in names:
            gp = per_round(lambda r: t(label, "getpicture", n)[r] / 1e3)
            fl = per_round(lambda r: t(label, "floor", n)[r] / 1e3)
            over = per_round(lambda r: t(label, "getpicture", n)[r] /
                             (t(label, "yrv", n)[r] + t(label, "floor", n)[r]))
            cells = [per_round(lambda r, a=a: t(label, a, n)[r] / t(label, "getpicture", n)[r])
                     for a in ("png", "libdeflate-dib", "zlib-dib", "webp")]
            fg = statistics.median(faults[label]["getpicture"][n])
            ff = statistics.median(faults[label]["floor"][n])
            extra = ""
            if has_before:
                b = per_round(lambda r: t(label, "getpicture-before", n)[r] / t(label, "getpicture", n)[r])
                extra = f" {b.text():>18} {statistics.median(faults[label]['getpicture-before'][n]):>13.1f}"
            print(f"{n:<{w}} {gp.median():>9.1f} {fl.median():>9.1f} {over.text():>18} " +
                  " ".join(f"{c.text():>18}" for c in cells) + f" {fg:>7.1f}/{ff:<7.1f}" + extra)
        g = per_round(lambda r: geomean([t(label, "png", n)[r] / t(label, "getpicture", n)[r] for n in names]))
        worst = per_round(lambda r: min(t(label, "png", n)[r] / t(label, "getpicture", n)[r] for n in names))
        most = per_round(lambda r: max(t(label, "getpicture", n)[r] / (t(label, "yrv", n)[r] + t(label, "floor", n)[r])
                                       for n in names))
        print(f"libpng over GetPicture: geometric mean {g.text()}, slowest picture {worst.text()};"
              f" largest gp/(yrv+floor) {most.text()}")

    for label in ("native64", "native32"):
        if label not in by_label:
            continue
        bits = "64" if label == "native64" else "32"
        print(f"\n== libyrv's C interface, native {bits}-bit: yrv_decode into a buffer it reuses, in each layout at the"
              f"\n   smallest stride: its time over the decoder alone's (yrv); feed: the row decoder given the file"
              f" in 64 KiB\n   pieces, in RGBA32, over yrv_decode's RGBA32; gp/dib: the whole GetPicture over the DIB"
              f" layout's")
        print(f"{'picture':<{w}} {'yrv us':>7} " + " ".join(f"{layout:>18}" for layout in LAYOUTS) +
              f" {'feed/rgba32':>18} {'gp/dib':>18}")
        for n in names:
            yrv = per_round(lambda r: t(label, "yrv", n)[r] / 1e3)
            cells = [per_round(lambda r, c=f"capi-{layout}": t(label, c, n)[r] / t(label, "yrv", n)[r])
                     for layout in LAYOUTS]
            feed = per_round(lambda r: t(label, "capi-feed", n)[r] / t(label, "capi-rgba32", n)[r])
            gp = per_round(lambda r: t(label, "getpicture", n)[r] / t(label, "capi-dib", n)[r])
            print(f"{n:<{w}} {yrv.median():>7.1f} " + " ".join(f"{c.text():>18}" for c in cells) +
                  f" {feed.text():>18} {gp.text():>18}")
        if "capi-rgb24-before" in by_label[label].contestants:
            print(f"\n== libyrv's C interface, native {bits}-bit: the earlier version's yrv_decode time over this one's"
                  f"\n   (above 1: this one is faster), measured one right after the other")
            print(f"{'picture':<{w}} {'':>7} " + " ".join(f"{layout:>18}" for layout in LAYOUTS))
            for n in names:
                cells = [per_round(lambda r, c=f"capi-{layout}": t(label, c + "-before", n)[r] / t(label, c, n)[r])
                         for layout in LAYOUTS]
                print(f"{n:<{w}} {'':>7} " + " ".join(f"{c.text():>18}" for c in cells))
            g = per_round(lambda r: geomean([t(label, f"capi-{layout}-before", n)[r] / t(label, f"capi-{layout}", n)[r]
                                             for n in names for layout in LAYOUTS
                                             if t(label, f"capi-{layout}", n)]))
            print(f"geometric mean, every picture and layout: {g.text()}")

    for label in ("wine32", "wine64"):
        if label not in by_label:
            continue
        module = "ifyrv.spi (32-bit)" if label == "wine32" else "ifyrv.sph (64-bit)"
        print(f"\n== {module} under Wine, through a host of our own: GetPicture against the floor in the same process"
              f"\n   (LocalAlloc movable zero-initialised of the bitmap's size, locked, written once, freed) and"
              f"\n   against the native 64-bit decoder's time plus that floor; faults: per call")
        has_before = "getpicture-before" in by_label[label].contestants
        print(f"{'picture':<{w}} {'getpic us':>9} {'floor us':>9} {'gp/floor':>18} {'gp/(yrv64+floor)':>18} "
              f"{'faults gp/floor':>15}" + (f" {'before/gp':>18} {'faults before':>13}" if has_before else ""))
        for n in names:
            gp = per_round(lambda r: t(label, "getpicture", n)[r] / 1e3)
            fl = per_round(lambda r: t(label, "floor", n)[r] / 1e3)
            over = per_round(lambda r: t(label, "getpicture", n)[r] / t(label, "floor", n)[r])
            native = per_round(lambda r: t(label, "getpicture", n)[r] /
                               (t("native64", "yrv", n)[r] + t(label, "floor", n)[r]))
            fg = statistics.median(faults[label]["getpicture"][n])
            ff = statistics.median(faults[label]["floor"][n])
            extra = ""
            if has_before:
                b = per_round(lambda r: t(label, "getpicture-before", n)[r] / t(label, "getpicture", n)[r])
                extra = f" {b.text():>18} {statistics.median(faults[label]['getpicture-before'][n]):>13.1f}"
            print(f"{n:<{w}} {gp.median():>9.1f} {fl.median():>9.1f} {over.text():>18} {native.text():>18} "
                  f"{fg:>7.1f}/{ff:<7.1f}" + extra)
    if "wine32" in by_label and "wine64" in by_label:
        print("\n== ifyrv.spi's GetPicture time over ifyrv.sph's, under Wine")
        for n in names:
            print(f"{n:<{w}} {per_round(lambda r: t('wine32', 'getpicture', n)[r] / t('wine64', 'getpicture', n)[r]).text()}")
        print("largest: " + per_round(lambda r: max(t('wine32', 'getpicture', n)[r] / t('wine64', 'getpicture', n)[r]
                                                     for n in names)).text())

    if "native64" in by_label and "native32" in by_label:
        print("\n== Native 32-bit time over 64-bit time, measured one right after the other")
        print(f"{'picture':<{w}} {'decoder':>18} {'getpicture':>18} {'encode':>18}")
        for n in names:
            cells = [per_round(lambda r, c=c: t("native32", c, n)[r] / t("native64", c, n)[r],
                               args.encode_rounds if c == "encode" else None)
                     for c in ("yrv", "getpicture", "encode")]
            print(f"{n:<{w}} " + " ".join(f"{c.text():>18}" for c in cells))
        g = per_round(lambda r: geomean([t("native32", "yrv", n)[r] / t("native64", "yrv", n)[r] for n in names]))
        print(f"geometric mean (decoder): {g.text()}")

    print("\n== Sizes: the project's encoder against PNG at zlib level 9 (a palette PNG whenever the picture has"
          "\n   at most 256 colours) and lossless WebP (libwebp's strongest preset)")
    print(f"{'picture':<{w}} {'colours':>7} {'yrv':>8} {'png9':>8} {'webp':>8} {'yrv/png9':>9} {'yrv/webp':>9} "
          f"{'encode ms 64':>18} {'encode ms 32':>18}")
    for p in pictures:
        n = p["name"]
        colours = str(p["colours"]) if p["colours"] <= 256 else ">256"
        e64 = per_round(lambda r: t("native64", "encode", n)[r] / 1e6, args.encode_rounds)
        e32 = per_round(lambda r: t("native32", "encode", n)[r] / 1e6, args.encode_rounds)
        print(f"{n:<{w}} {colours:>7} {p['yrv']:>8} {p['png9']:>8} {p['webp']:>8} {p['yrv'] / p['png9']:>9.3f} "
              f"{p['yrv'] / p['webp']:>9.3f} {e64.text(1):>18} {e32.text(1):>18}")
    print(f"geometric mean: yrv/png9 {geomean([p['yrv'] / p['png9'] for p in pictures]):.3f}, "
          f"yrv/webp {geomean([p['yrv'] / p['webp'] for p in pictures]):.3f}")


if __name__ == "__main__":
    main()
