"""Copies a 44-byte-header PCM WAV file, inserting a chunk between its fmt and data chunks.

usage: splice_chunk.py IN OUT KIND   (KIND: LIST, a LIST/INFO chunk; fact, a 12-byte fact block)
"""
import struct
import sys

src, dst, kind = sys.argv[1:4]
data = open(src, "rb").read()
assert data[36:40] == b"data", "expects the plain 44-byte header"
if kind == "LIST":
    body = b"INFO" + b"ICMT" + struct.pack("<I", 6) + b"tests\0"
    chunk = b"LIST" + struct.pack("<I", len(body)) + body
elif kind == "fact":
    samples = struct.unpack("<I", data[40:44])[0] // struct.unpack("<H", data[32:34])[0]
    chunk = b"fact" + struct.pack("<II", 4, samples)
else:
    sys.exit("unknown kind " + kind)
out = data[:36] + chunk + data[36:]
out = out[:4] + struct.pack("<I", len(out) - 8) + out[8:]
open(dst, "wb").write(out)
