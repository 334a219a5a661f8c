#!/usr/bin/env python3
"""Pillow's GIF coder on the index images that build/bench/meridell_bench writes (a drawn page
and random indices, 1024 x 768), timed like the benchmark: milliseconds per file, median of
repeated runs. Run the benchmark first. Skipped, with a message, where Pillow is missing.

    bench/pillow_gif.py [folder of page.idx, random.idx, palette.rgb]
"""
import io
import os
import statistics
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed for " + sys.executable + ": its figures are skipped")
    sys.exit(0)

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "meridell-bench")
palette = open(os.path.join(folder, "palette.rgb"), "rb").read()
for name in ("page", "random"):
    image = Image.frombytes("P", (1024, 768), open(os.path.join(folder, name + ".idx"), "rb").read())
    image.putpalette(palette)
    times = []
    for _ in range(9):
        start = time.perf_counter()
        rounds = 0
        while time.perf_counter() - start < 0.3:
            image.save(io.BytesIO(), "GIF", optimize=False)
            rounds += 1
        times.append((time.perf_counter() - start) / rounds * 1000)
    print("Pillow %s %s: %.2f ms per file (median of 9)" % (Image.__version__, name, statistics.median(times)))
