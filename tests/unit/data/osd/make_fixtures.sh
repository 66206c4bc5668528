#!/usr/bin/env bash
# Regenerates the overlay's test files with independent tools: BMP files written by ImageMagick
# and by PIL, the pixels each tool reports for them, and character libraries made by mkcharlib
# from Debian's console fonts. The files are checked in; run this only to change them.
#
#   tests/unit/data/osd/make_fixtures.sh PATH/TO/mkcharlib
#
# Neither ImageMagick nor PIL writes (or reads) 2-bit BMP files, so two_bit.bmp is the 4-colour
# image im_2bit_source.bmp (written by ImageMagick) with its palette indices repacked two bits
# each; its reference pixels are what ImageMagick reports for the source.
set -euo pipefail
mkcharlib=${1:?usage: make_fixtures.sh PATH/TO/mkcharlib}
cd "$(dirname "$0")"
convert=/usr/bin/convert   # ImageMagick itself, whatever else is on PATH
python=/usr/bin/python3

"$convert" -size 20x7 xc:white +antialias -fill black -draw 'rectangle 2,1 5,4' -draw 'point 19,6' \
  -draw 'point 0,0' -draw 'line 8,6 14,0' -type bilevel BMP3:im_1bit.bmp
"$convert" im_1bit.bmp txt:im_1bit.txt

"$convert" -size 21x9 xc:white +antialias -fill red -draw 'rectangle 2,1 6,5' -fill blue -draw 'line 0,8 20,0' \
  -fill '#00FF00' -draw 'point 20,8' -fill '#808080' -draw 'rectangle 10,2 12,6' -fill '#FFFF00' \
  -draw 'point 0,0' -fill '#00FFFF' -draw 'rectangle 15,5 17,7' +dither -type Palette BMP3:im_4bit.bmp
"$convert" im_4bit.bmp txt:im_4bit.txt

"$convert" -size 13x5 xc:'#000080' +antialias -fill '#FF8000' -draw 'rectangle 1,1 4,3' -fill white \
  -draw 'line 0,4 12,0' -fill '#40C040' -draw 'point 12,4' +dither -type Palette BMP3:im_2bit_source.bmp
"$convert" im_2bit_source.bmp txt:two_bit.txt

"$python" - <<'PY'
import struct
from PIL import Image

# A 1-bit image from PIL, 17 wide so that its rows carry padding bits.
img = Image.new("1", (17, 13), 1)
for x in range(17):
    img.putpixel((x, 0), 0)
for y in range(13):
    img.putpixel((y, y), 0)
    img.putpixel((16 - y, y), 0)
img.putpixel((16, 12), 0)
img.save("pil_1bit.bmp")
check = Image.open("pil_1bit.bmp").convert("RGB")
with open("pil_1bit.txt", "w") as out:
    out.write("# PIL pixel enumeration of pil_1bit.bmp\n")
    for y in range(check.height):
        for x in range(check.width):
            out.write("%d,%d: (%d,%d,%d)\n" % ((x, y) + check.getpixel((x, y))))

# Repack the 4-bit ImageMagick source as 2 bits per pixel.
src = open("im_2bit_source.bmp", "rb").read()
off, = struct.unpack_from("<I", src, 10)
w, h = struct.unpack_from("<ii", src, 18)
bits, = struct.unpack_from("<H", src, 28)
assert bits == 4, bits
stride4 = ((w * 4 + 7) // 8 + 3) & ~3
stride2 = ((w * 2 + 7) // 8 + 3) & ~3
rows = b""
for i in range(h):
    row4 = src[off + i * stride4: off + (i + 1) * stride4]
    row2 = bytearray(stride2)
    for x in range(w):
        v = (row4[x // 2] >> (4 if x % 2 == 0 else 0)) & 15
        assert v < 4, "the source uses more than four colours"
        row2[x // 4] |= v << (6 - 2 * (x % 4))
    rows += bytes(row2)
palette = src[54:54 + 16]
hdr = b"BM" + struct.pack("<IHHI", 54 + 16 + len(rows), 0, 0, 54 + 16)
hdr += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 2, 0, len(rows), 2834, 2834, 4, 0)
open("two_bit.bmp", "wb").write(hdr + palette + rows)
PY

"$mkcharlib" -q /usr/share/consolefonts/Lat15-Fixed16.psf.gz Lat15-Fixed16.charlib
"$mkcharlib" -q --last 0x5A /usr/share/consolefonts/Lat15-Fixed16.psf.gz Lat15-Fixed16-upper.charlib
