#!/usr/bin/env python3
"""Turns the Linux build's references into the raw files the Windows tests
read: a PNG frame of kolvane-shot into RGB rows from the top, a WAV of
kolvane-song into raw 16-bit stereo samples.

    references.py frame IN.png OUT.rgb
    references.py song IN.wav OUT.raw
"""
import struct
import sys
import wave
import zlib


def png_rgb(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 2 or interlace != 0:
                raise SystemExit(f"{path}: only 8-bit RGB, not interlaced")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        out += line
        prev = line
    return bytes(out)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("frame", "song"):
        raise SystemExit(__doc__)
    kind, source, target = sys.argv[1:]
    if kind == "frame":
        data = png_rgb(source)
    else:
        with wave.open(source) as w:
            if w.getnchannels() != 2 or w.getsampwidth() != 2 or w.getframerate() != 44100:
                raise SystemExit(f"{source}: not 44100 Hz 16-bit stereo")
            data = w.readframes(w.getnframes())
    open(target, "wb").write(data)


if __name__ == "__main__":
    main()
