"""Writes the program's one sound, 1436.wav (run in this folder): a short
rising two-note chime, 16-bit mono PCM at 22,050 Hz, each note faded in and
out so that it starts and ends without a click."""
import math
import struct

RATE = 22050
NOTES = ((880.0, 0.12), (1318.5, 0.22))

pcm = []
for hz, seconds in NOTES:
    count = int(seconds * RATE)
    for i in range(count):
        edge = min(1.0, i / 220.0, (count - i) / 660.0)
        pcm.append(int(11000 * edge * math.sin(2 * math.pi * hz * i / RATE)))
data = struct.pack("<%dh" % len(pcm), *pcm)
head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
with open("1436.wav", "wb") as f:
    f.write(head + b"data" + struct.pack("<I", len(data)) + data)
