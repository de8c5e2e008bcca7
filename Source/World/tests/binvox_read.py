#!/usr/bin/env python3
"""Reads a voxel grid file on its own, from the layout its readers rely on, and prints what it
holds as JSON: the five header lines, the (value, count) pairs, the occupied cells (i, j, k)
with cell (i, j, k) at bit (ncz * j + k) * ncx + i, and every way the file breaks the layout."""

import json
import sys


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    errors = []
    header = []
    pos = 0
    for _ in range(5):
        end = data.find(b"\n", pos)
        if end < 0:
            errors.append("header ends early")
            break
        header.append(data[pos:end].decode("ascii"))
        pos = end + 1
    body = data[pos:]
    if len(header) == 5:
        if header[0] != "#binvox 1":
            errors.append("first line is %r" % header[0])
        if header[4] != "data":
            errors.append("fifth line is %r" % header[4])
    dim = [int(v) for v in header[1].split()[1:]] if len(header) > 1 else [0, 0, 0]
    ncx, ncz, ncy = dim
    if len(body) % 2:
        errors.append("the body has an odd number of bytes")
    pairs = [[body[n], body[n + 1]] for n in range(0, len(body) - 1, 2)]
    bits = []
    for value, count in pairs:
        if value not in (0, 1):
            errors.append("value %d" % value)
        if not 1 <= count <= 255:
            errors.append("count %d" % count)
        bits.extend([value] * count)
    if len(bits) != ncx * ncy * ncz:
        errors.append("%d bits for %d cells" % (len(bits), ncx * ncy * ncz))
    occupied = []
    for j in range(ncy):
        for k in range(ncz):
            for i in range(ncx):
                index = (ncz * j + k) * ncx + i
                if index < len(bits) and bits[index]:
                    occupied.append([i, j, k])
    return {"header": header, "pairs": pairs, "occupied": occupied, "errors": errors}


if __name__ == "__main__":
    json.dump(read(sys.argv[1]), sys.stdout)
