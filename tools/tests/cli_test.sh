#!/usr/bin/env bash
# The tools' command lines: exit statuses, messages, and the files they write.
#   cli_test.sh MKCHARLIB PACKBMPS SOURCE_DIR WORK_DIR
set -uo pipefail
mkcharlib=$1 packbmps=$2 src=$3 work=$4
data=$src/tests/unit/data/osd
font=/usr/share/consolefonts/Lat15-Fixed16.psf.gz
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0

expect() { # expect STATUS DESCRIPTION COMMAND...
    local want=$1 what=$2
    shift 2
    "$@" >out.txt 2>err.txt
    local got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $what: exit $got, expected $want"; cat out.txt err.txt; failed=1
    fi
}
contains() { # contains FILE TEXT DESCRIPTION
    grep -qF -- "$2" "$1" || { echo "FAIL: $3: no \"$2\" in $(cat "$1")"; failed=1; }
}

expect 0 "mkcharlib --help" "$mkcharlib" --help
contains out.txt "Usage: mkcharlib" "mkcharlib --help"
expect 2 "mkcharlib without arguments" "$mkcharlib"
expect 2 "mkcharlib with a code past 0x7F" "$mkcharlib" --last 0x80 "$font" x.charlib
expect 2 "mkcharlib with a bad array name" "$mkcharlib" --c-array 9x "$font" x.c
expect 1 "mkcharlib on a file that is no font" "$mkcharlib" "$data/im_1bit.bmp" x.charlib
contains err.txt "not a PSF console font" "mkcharlib on a file that is no font"
expect 1 "mkcharlib into a folder that does not exist" "$mkcharlib" "$font" no/such/dir/x.charlib

# The checked-in test fonts are what mkcharlib makes today.
expect 0 "mkcharlib Lat15-Fixed16" "$mkcharlib" "$font" lat15.charlib
contains err.txt "95 glyphs of 8 x 16" "mkcharlib summary"
cmp -s lat15.charlib "$data/Lat15-Fixed16.charlib" || { echo "FAIL: Lat15-Fixed16.charlib differs from a fresh build"; failed=1; }
expect 0 "mkcharlib --last 0x5A" "$mkcharlib" -q --last 0x5A "$font" upper.charlib
cmp -s upper.charlib "$data/Lat15-Fixed16-upper.charlib" || { echo "FAIL: Lat15-Fixed16-upper.charlib differs"; failed=1; }
expect 0 "mkcharlib of a tall font warns" "$mkcharlib" /usr/share/consolefonts/Lat15-Terminus32x16.psf.gz tall.charlib
contains err.txt "overlap the next line" "mkcharlib tall font"
expect 0 "mkcharlib --c-array" "$mkcharlib" -q --c-array lat15_font "$font" font.c
contains font.c "const unsigned char lat15_font[] = {" "mkcharlib C source"
contains font.c "const unsigned int lat15_font_size = 12354;" "mkcharlib C source size"
if command -v cc >/dev/null; then
    printf '%s\n' 'extern const unsigned char lat15_font[]; extern const unsigned int lat15_font_size;' \
        'int main(void) { return lat15_font[0] == 95 && lat15_font_size == 12354 ? 0 : 1; }' >use.c
    cc -o use use.c font.c && ./use || { echo "FAIL: the C source does not compile or holds other bytes"; failed=1; }
fi

expect 0 "packbmps --help" "$packbmps" --help
expect 2 "packbmps without arguments" "$packbmps"
expect 2 "packbmps files without --output" "$packbmps" "$data/im_1bit.bmp"
expect 2 "packbmps --list with --output" "$packbmps" --list x.pack -o y.pack
expect 0 "packbmps builds" "$packbmps" -o four.pack "$data/im_1bit.bmp" "$data/two_bit.bmp" "$data/im_4bit.bmp" "$data/pil_1bit.bmp"
contains err.txt "4 files, 552 bytes" "packbmps summary"
expect 0 "packbmps --list" "$packbmps" --list four.pack
contains out.txt "four.pack: 4 entries, 552 bytes" "packbmps --list"
contains out.txt "    1     118     90  13 x 5, 2 bits" "packbmps --list entry"
contains out.txt "    2     208    226  21 x 9, 4 bits" "packbmps --list entry"
expect 1 "packbmps refuses a file the overlay cannot draw" "$packbmps" -o bad.pack "$data/im_1bit.bmp" "$data/Lat15-Fixed16.charlib"
contains err.txt "not a BMP file" "packbmps refusal"
[ ! -e bad.pack ] || { echo "FAIL: a refused pack was written"; failed=1; }
expect 0 "packbmps --no-check" "$packbmps" -q --no-check -o any.pack "$data/Lat15-Fixed16.charlib"
expect 0 "packbmps --list of an unchecked pack" "$packbmps" --list any.pack
contains out.txt "not drawn by the overlay" "packbmps --list of a non-BMP entry"
head -c 49200 /dev/zero >big.bin
expect 1 "packbmps past 49152 bytes" "$packbmps" -q --no-check -o big.pack big.bin
contains err.txt "at most 49152" "packbmps size limit"
expect 1 "packbmps --list of a file that is no pack" "$packbmps" --list "$data/im_1bit.bmp"
contains err.txt "not a bitmap pack" "packbmps --list refusal"

[ "$failed" -eq 0 ] && echo "all command-line checks passed"
exit "$failed"
