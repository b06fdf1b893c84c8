#!/usr/bin/env python3
# Makes a benchmark data directory: the settings (protocol on, replaced each
# run) and one ticked job over the whole source tree, "*.*;", with
# subdirectories, replacing without asking, by the selection rule given
# (0 every file, 2 newer files).
#
#   make_data.py DATADIR SOURCE TARGET SELECTION
import os
import struct
import sys

data, source, target, selection = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])


def short(text, capacity):
    b = text.encode()
    assert len(b) <= capacity, text
    return bytes([len(b)]) + b + bytes(capacity - len(b))


os.makedirs(data, exist_ok=True)
with open(os.path.join(data, "VU_Dadavizavsprotokoll.dat"), "wb") as f:
    f.write(bytes([1, 1]) + struct.pack("<H", 500) + bytes([0, 0]))
job = (short("Bench", 40) + bytes([1]) + short(source, 100) + short(target, 100)
       + bytes([1, selection, 1, 0]) + short("*.*;", 100))
assert len(job) == 349
with open(os.path.join(data, "VU_Dadavizavsfile.dat"), "wb") as f:
    f.write(job)
