#!/usr/bin/python3
"""Prints, as JSON, the font names of the FONT records of .xls workbooks, read
from the file itself (the compound file's Workbook stream), without an office.

Usage: read_xls_fonts.py FILE...
Output: {"FILE": ["Arial", ...], ...}
"""
import json
import struct
import sys

END_OF_CHAIN = 0xFFFFFFFA  # and above: free, end of chain, FAT and DIFAT sectors


def stream(data, wanted):
    """The bytes of the named stream of a compound file (version 3 or 4)."""
    if data[:8] != bytes.fromhex("D0CF11E0A1B11AE1"):
        raise ValueError("not a compound file")
    sector_size = 1 << struct.unpack_from("<H", data, 30)[0]
    mini_size = 1 << struct.unpack_from("<H", data, 32)[0]
    fat_sectors, directory_start = struct.unpack_from("<I", data, 44)[0], struct.unpack_from("<I", data, 48)[0]
    mini_cutoff, mini_fat_start = struct.unpack_from("<II", data, 56)
    difat_start, difat_sectors = struct.unpack_from("<II", data, 68)
    header = max(512, sector_size)

    def sector(index):
        return data[header + index * sector_size: header + (index + 1) * sector_size]

    difat = list(struct.unpack_from("<109I", data, 76))
    next_difat = difat_start
    for _ in range(difat_sectors):
        block = sector(next_difat)
        difat += struct.unpack_from("<%dI" % (sector_size // 4 - 1), block)
        next_difat = struct.unpack_from("<I", block, sector_size - 4)[0]
    fat = []
    for index in difat[:fat_sectors]:
        fat += struct.unpack_from("<%dI" % (sector_size // 4), sector(index))

    def chain(start, table, read):
        out = bytearray()
        index = start
        for _ in range(len(table) + 1):
            if index >= END_OF_CHAIN:
                break
            out += read(index)
            index = table[index]
        return bytes(out)

    directory = chain(directory_start, fat, sector)
    root = directory[:128]
    for offset in range(0, len(directory), 128):
        entry = directory[offset:offset + 128]
        length = struct.unpack_from("<H", entry, 64)[0]
        if entry[:max(0, length - 2)].decode("utf-16-le", "replace") != wanted:
            continue
        start, size = struct.unpack_from("<IQ", entry, 116)
        if size >= mini_cutoff:
            return chain(start, fat, sector)[:size]
        mini_stream = chain(struct.unpack_from("<I", root, 116)[0], fat, sector)
        raw = chain(mini_fat_start, fat, sector)
        mini_fat = struct.unpack("<%dI" % (len(raw) // 4), raw)
        return chain(start, mini_fat, lambda i: mini_stream[i * mini_size:(i + 1) * mini_size])[:size]
    raise KeyError(wanted)


def font_names(path):
    with open(path, "rb") as f:
        workbook = stream(f.read(), "Workbook")
    names = []
    offset = 0
    while offset + 4 <= len(workbook):
        kind, length = struct.unpack_from("<HH", workbook, offset)
        body = workbook[offset + 4:offset + 4 + length]
        if kind == 0x0031:  # FONT: 14 bytes of attributes, then the name (count, flags, characters)
            count, flags = body[14], body[15]
            text = body[16:]
            names.append(text[:2 * count].decode("utf-16-le") if flags & 1 else text[:count].decode("latin-1"))
        offset += 4 + length
    return names


json.dump({path: font_names(path) for path in sys.argv[1:]}, sys.stdout)
