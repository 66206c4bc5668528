#!/usr/bin/env bash
# Makes the data files of the overlay_audio example with the SDK's own tools and sox:
#   data/speaker.bmp, data/microphone.bmp  16 x 16 icons on a magenta see-through background
#                                          (ImageMagick)
#   data/icons.c                           the two icons as a bitmap pack, C source (packbmps)
#   data/osd_font.c                        character library for codes 0x20..0x5A, C source
#                                          (mkcharlib, from the console font Lat15-Fixed16)
#   card/Sound/chime.wav                   0.6 s, 8000 Hz, 16-bit mono chime (sox)
# usage: make_data.sh TOOLS_DIR   (the build folder's tools/, holding mkcharlib and packbmps)
# The outputs are committed; run this again only to change them. sox runs repeatable (-R) and
# without dither (-D), so the same command always writes the same bytes.
set -euo pipefail
tools=${1:?usage: make_data.sh TOOLS_DIR}
here=$(cd "$(dirname "$0")" && pwd)
font=/usr/share/consolefonts/Lat15-Fixed16.psf.gz
mkdir -p "$here/data" "$here/card/Sound"
cd "$here/data"

# Speaker: a box and a cone in black, a white rim; microphone: a capsule on a stand. Drawn without
# antialiasing: blended edge colours would be quantised into palette entries near magenta but not
# equal to it (255,1,255), which the overlay then draws instead of seeing through them.
convert -size 16x16 xc:magenta +antialias -fill white -draw "polygon 1,5 6,5 11,1 11,14 6,10 1,10" \
    -fill black -draw "polygon 2,6 6,6 10,3 10,12 6,9 2,9" -fill yellow -draw "rectangle 13,6 14,9" \
    -colors 4 +dither -type Palette BMP3:speaker.bmp
convert -size 16x16 xc:magenta +antialias -fill black -draw "roundrectangle 5,0 10,9 2,2" \
    -draw "rectangle 7,10 8,13" -draw "rectangle 4,14 11,15" \
    -colors 2 +dither -type Palette BMP3:microphone.bmp

"$tools/packbmps" -q --c-array icons -o icons.c speaker.bmp microphone.bmp
"$tools/mkcharlib" -q --last 0x5A --c-array osd_font "$font" osd_font.c

sox -R -D -n -r 8000 -b 16 -c 1 "$here/card/Sound/chime.wav" \
    synth 0.6 sine 880 sine 1320 remix 1,2 fade q 0.01 0.6 0.35 gain -6
ls -l "$here/data" "$here/card/Sound"
