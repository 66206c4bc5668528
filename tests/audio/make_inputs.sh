#!/usr/bin/env bash
# Makes the WAV inputs of the audio tests in OUT_DIR with sox (repeatable: no dither, fixed seed).
# Two layouts sox does not write for PCM, a LIST chunk and a fact block between the fmt and data
# chunks, are spliced into a sox file by splice_chunk.py; truncated files are cut with head.
set -euo pipefail
out=${1:?usage: make_inputs.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
gen() { sox -R -D -n "$@"; }

gen -r 8000 -b 16 -c 1 tone8k.wav synth 1.3 sine 440 gain -3              # 20800 data bytes
gen -r 8000 -b 16 -c 1 exact8192.wav synth 0.512 sine 300 gain -3        # 8192 bytes: ends at a half's end
gen -r 22050 -b 16 -c 2 stereo22k.wav synth 0.4 sine 440 sine 660 gain -3
gen -r 8000 -b 8 -c 1 u8.wav synth 0.5 sine 440 gain -3
gen -r 8000 -e floating-point -b 32 -c 1 float.wav synth 0.2 sine 440 gain -3
gen -r 8000 -b 16 -c 1 empty.wav trim 0 0                                 # header only, 44 bytes
gen -r 8000 -b 16 -c 1 big.wav synth 20 sine 440 gain -3                  # 320000 data bytes
/usr/bin/python3 "$here/splice_chunk.py" tone8k.wav list.wav LIST
/usr/bin/python3 "$here/splice_chunk.py" tone8k.wav fact.wav fact
head -c 3044 tone8k.wav > short.wav                                       # promises 20800, holds 3000
head -c 40 tone8k.wav > cut40.wav
touch inputs.stamp
