#!/usr/bin/env bash
# Generates the icon set from icon.svg: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico
# (32, 16, 24, 48, 64 and 256 pixels, in that order) and icon.icns. The results are
# committed; run this only after changing icon.svg. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png

/usr/bin/python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
png = lambda s: open(f"{work}/{s}.png", "rb").read()

# ICO with PNG-compressed 32-bit images.
sizes = [32, 16, 24, 48, 64, 256]
images = [png(s) for s in sizes]
offset = 6 + 16 * len(sizes)
head = struct.pack("<HHH", 0, 1, len(sizes))
entries = b""
for s, data in zip(sizes, images):
    entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(head + entries + b"".join(images))

# ICNS with PNG entries.
kinds = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]
body = b"".join(k + struct.pack(">I", 8 + len(png(s))) + png(s) for k, s in kinds)
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
echo "icons written"
