"""Decodes the QR code that `parlix --no-window` prints in half blocks.

Reads parlix's standard output on stdin, turns the block lines back into
modules (a drawn half is a light module), writes them as a PBM image and
prints what zbarimg reads from it.
"""
import subprocess
import sys
import tempfile

GLYPHS = {"\u2588": (True, True), "\u2580": (True, False), "\u2584": (False, True), " ": (False, False)}
SCALE = 4

lines = [l.rstrip("\n") for l in sys.stdin]
block = [l for l in lines if l and set(l) <= set(GLYPHS) and set(l) != {" "}]
if not block:
    sys.exit("no QR code in the output")
width = max(len(l) for l in block)
rows = []
for l in block:
    l = l.ljust(width)
    rows.append([GLYPHS[c][0] for c in l])
    rows.append([GLYPHS[c][1] for c in l])
with tempfile.NamedTemporaryFile(suffix=".pbm", delete=False) as f:
    f.write(f"P1\n{width * SCALE} {len(rows) * SCALE}\n".encode())
    for row in rows:
        pixels = " ".join("0" if light else "1" for light in row for _ in range(SCALE))
        for _ in range(SCALE):
            f.write((pixels + "\n").encode())
    path = f.name
out = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True)
sys.stdout.write(out.stdout.strip())
sys.exit(out.returncode)
