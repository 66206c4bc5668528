"""Reads a WAV file with Python's wave module: prints its parameters and writes its frames.

usage: check_wav.py FILE FRAMES_OUT
prints: channels sampwidth framerate nframes comptype
"""
import sys
import wave

with wave.open(sys.argv[1], "rb") as w:
    frames = w.readframes(w.getnframes())
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.getcomptype())
with open(sys.argv[2], "wb") as f:
    f.write(frames)
