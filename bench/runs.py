#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The benchmark's headline figures over several runs, side by side.

Each run of scripts/bench.sh keeps its raw per-round times (build/bench/
rounds-N.tsv). For every figure this prints each run's value (the median of
its rounds' per-round ratios, as interleave.py computes them) and the range
over the runs, which tells how much a figure moves from one run to another.

Usage: bench/runs.py build/bench/rounds-*.tsv
"""

import math
import statistics
import sys


def read(path):
    table = {}
    order = []
    with open(path) as raw:
        for line in raw:
            f = line.rstrip("\n").split("\t")
            table[(f[0], f[1], f[2])] = [float(x) for x in f[3:]]
            if f[2] not in order:
                order.append(f[2])
    return table, order


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def main():
    runs = [read(path) for path in sys.argv[1:]]
    if not runs:
        sys.exit(__doc__)
    names = runs[0][1]
    photos = [n for n in names if n.startswith("photo")]

    def per_run(table, function):
        rounds = len(table[("native64", "yrv", names[0])])
        values = []
        for r in range(rounds):
            try:
                values.append(function(lambda label, contestant, name: table[(label, contestant, name)][r]))
            except (KeyError, IndexError, ZeroDivisionError):
                pass
        return statistics.median(values) if values else float("nan")

    def figure(title, function, digits=2):
        values = [per_run(table, function) for table, _ in runs]
        shown = [v for v in values if v == v]
        if not shown:
            return
        cells = " ".join(f"{v:.{digits}f}" for v in values)
        print(f"{title:<44} {cells}   [{min(shown):.{digits}f}-{max(shown):.{digits}f}]")

    print(f"{len(runs)} runs; each cell is one run's median over its rounds, then the range over the runs")
    for label in ("native64", "native32"):
        print(f"\n-- {label}: the decoder alone, libdeflate's time over the decoder's")
        for n in names:
            figure(f"  {n}", lambda t, n=n: t(label, "libdeflate", n) / t(label, "yrv", n))
        figure("  geometric mean", lambda t: geomean([t(label, "libdeflate", n) / t(label, "yrv", n) for n in names]))
        figure("  slowest photograph", lambda t: min(t(label, "libdeflate", n) / t(label, "yrv", n) for n in photos))
        print(f"-- {label}: strips' time over the whole decode's")
        for n in names:
            figure(f"  {n}", lambda t, n=n: t(label, "strips", n) / t(label, "yrv", n))
        print(f"-- {label}: GetPicture over (decoder + floor); libpng's time over GetPicture's; before's over GetPicture's")
        for n in names:
            figure(f"  {n} gp/(yrv+floor)",
                   lambda t, n=n: t(label, "getpicture", n) / (t(label, "yrv", n) + t(label, "floor", n)))
        for n in names:
            figure(f"  {n} png/gp", lambda t, n=n: t(label, "png", n) / t(label, "getpicture", n))
        figure("  png/gp geometric mean", lambda t: geomean([t(label, "png", n) / t(label, "getpicture", n) for n in names]))
        figure("  png/gp slowest", lambda t: min(t(label, "png", n) / t(label, "getpicture", n) for n in names))
        for a in ("libdeflate-dib", "zlib-dib", "webp"):
            figure(f"  {a}/gp geometric mean",
                   lambda t, a=a: geomean([t(label, a, n) / t(label, "getpicture", n) for n in names]))
            figure(f"  {a}/gp slowest", lambda t, a=a: min(t(label, a, n) / t(label, "getpicture", n) for n in names))
        for n in names:
            figure(f"  {n} before/gp", lambda t, n=n: t(label, "getpicture-before", n) / t(label, "getpicture", n))
    for label in ("wine32", "wine64"):
        print(f"\n-- {label}: GetPicture over the floor, over (native 64-bit decoder + floor); before's over GetPicture's")
        for n in names:
            figure(f"  {n} gp/floor", lambda t, n=n: t(label, "getpicture", n) / t(label, "floor", n))
        for n in names:
            figure(f"  {n} gp/(yrv64+floor)",
                   lambda t, n=n: t(label, "getpicture", n) / (t("native64", "yrv", n) + t(label, "floor", n)))
        for n in names:
            figure(f"  {n} before/gp", lambda t, n=n: t(label, "getpicture-before", n) / t(label, "getpicture", n))
    print("\n-- ifyrv.spi's GetPicture over ifyrv.sph's")
    for n in names:
        figure(f"  {n}", lambda t, n=n: t("wine32", "getpicture", n) / t("wine64", "getpicture", n))
    print("\n-- native 32-bit decoder's time over 64-bit's")
    for n in names:
        figure(f"  {n}", lambda t, n=n: t("native32", "yrv", n) / t("native64", "yrv", n))
    figure("  geometric mean", lambda t: geomean([t("native32", "yrv", n) / t("native64", "yrv", n) for n in names]))


if __name__ == "__main__":
    main()
