"""Decodes a PNG with pypng (not libpng) and prints what the tests check, as JSON."""
import json
import sys

import png

width, height, rows, info = png.Reader(filename=sys.argv[1]).read()
data = bytearray()
for row in rows:
    data.extend(row)
planes = info["planes"]
pixels = {bytes(data[i:i + planes]) for i in range(0, len(data), planes)}
print(json.dumps({
    "width": width,
    "height": height,
    "bitdepth": info["bitdepth"],
    "planes": planes,
    "min_alpha": min(data[3::4]) if planes == 4 and data else None,
    "colours": len(pixels),
    "hex": data.hex() if len(data) <= 4096 else None,
}))
