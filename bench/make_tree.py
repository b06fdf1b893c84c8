#!/usr/bin/env python3
# Makes a benchmark tree: FILES files of MIN..MAX random bytes, spread evenly
# over DIRS directories two levels deep (so that a walk descends as it does in
# real trees). The same seed gives the same tree.
#
#   make_tree.py ROOT FILES DIRS MIN MAX
import os
import random
import sys

root, files, dirs, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(2002)
for d in range(dirs):
    path = os.path.join(root, "d%02d" % (d % 20), "e%04d" % d)
    os.makedirs(path, exist_ok=True)
    for f in range(files // dirs):
        with open(os.path.join(path, "f%05d.dat" % f), "wb") as out:
            out.write(rng.randbytes(rng.randint(lo, hi)))
