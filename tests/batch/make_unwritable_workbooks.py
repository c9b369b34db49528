#!/usr/bin/env python3
"""Writes workbooks in formats the office reads but cannot write, each with one
sheet "Data" holding a number in A1 (and, in the older format, a text in B1):

  book.xlsb   a binary workbook package (2007 and later), its records by hand
  book95.xls  an Excel 5.0/95 workbook: a BIFF5 "Book" stream in a compound file

Usage: make_unwritable_workbooks.py FOLDER
"""

import os
import struct
import sys
import zipfile


# --- the binary package -----------------------------------------------------

def record(kind, body=b""):
    """A record: its type and size as 7-bit groups, then its body."""
    head = bytes([kind]) if kind < 0x80 else bytes([(kind & 0x7F) | 0x80, kind >> 7])
    size, length = len(body), b""
    while True:
        byte = size & 0x7F
        size >>= 7
        length += bytes([byte | (0x80 if size else 0)])
        if not size:
            break
    return head + length + body


def wide(text):
    return struct.pack("<I", len(text)) + text.encode("utf-16-le")


def xlsb(path):
    workbook = (record(0x83)  # begin book
                + record(0x8F)  # begin bundle of sheets
                + record(0x9C, struct.pack("<II", 0, 1) + wide("rId1") + wide("Data"))
                + record(0x90)  # end bundle of sheets
                + record(0x84))  # end book
    cell = struct.pack("<II", 0, 0)  # column A, style 0
    sheet = (record(0x81)  # begin sheet
             + record(0x94, struct.pack("<IIII", 0, 0, 0, 1))  # dimension A1:B1
             + record(0x91)  # begin sheet data
             + record(0x00, struct.pack("<IIH", 0, 0, 0x12C) + b"\x00\x00\x00" + struct.pack("<I", 0))  # row 1
             + record(0x05, cell + struct.pack("<d", 42.5))  # A1, a number
             + record(0x92)  # end sheet data
             + record(0x82))  # end sheet
    types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.bin" '
             'ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>'
             '<Override PartName="/xl/worksheets/sheet1.bin" ContentType="application/vnd.ms-excel.worksheet"/>'
             '</Types>')
    rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'officeDocument" Target="xl/workbook.bin"/></Relationships>')
    book_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                 '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                 'worksheet" Target="worksheets/sheet1.bin"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", types)
        package.writestr("_rels/.rels", rels)
        package.writestr("xl/workbook.bin", workbook)
        package.writestr("xl/_rels/workbook.bin.rels", book_rels)
        package.writestr("xl/worksheets/sheet1.bin", sheet)


# --- the Excel 5.0/95 workbook -----------------------------------------------

def biff(kind, body=b""):
    return struct.pack("<HH", kind, len(body)) + body


def biff5_stream():
    def bof(kind):
        return biff(0x0809, struct.pack("<HHHH", 0x0500, kind, 0x096C, 0x07C9))

    font = biff(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + bytes([5]) + b"Arial")
    # Cell formats: sixteen style formats, then the cell format cells use.
    style_xf = biff(0x00E0, struct.pack("<HHHHHHHH", 0, 0, 0xFFF5, 0x20, 0x20C0, 0, 0, 0))
    cell_xf = biff(0x00E0, struct.pack("<HHHHHHHH", 0, 0, 0x0001, 0x20, 0x20C0, 0, 0, 0))
    globals_head = (bof(0x0005) + biff(0x0042, struct.pack("<H", 1252)) + font * 5 + style_xf * 16 + cell_xf)
    name = b"Data"
    boundsheet_size = 4 + 8 + len(name)
    eof = biff(0x000A)
    sheet_at = len(globals_head) + boundsheet_size + len(eof)
    boundsheet = biff(0x0085, struct.pack("<IHB", sheet_at, 0, len(name)) + name)
    text = b"text"
    sheet = (bof(0x0010)
             + biff(0x0000, struct.pack("<HHHHH", 0, 1, 0, 2, 0))  # dimensions A1:B1
             + biff(0x0203, struct.pack("<HHHd", 0, 0, 16, 42.5))  # A1, a number
             + biff(0x0204, struct.pack("<HHHH", 0, 1, 16, len(text)) + text)  # B1, a text
             + eof)
    return globals_head + boundsheet + eof + sheet


def compound_file(stream_name, data):
    """A compound file of 512-byte sectors holding one stream: sector 0 the
    allocation table, sector 1 the directory, the stream from sector 2 on,
    at least 4096 bytes long so that it lies in ordinary sectors."""
    sector = 512
    data = data + b"\0" * (max(4096, -(-len(data) // sector) * sector) - len(data))
    count = len(data) // sector
    end, free, fat_sector, no_stream = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF
    fat = [fat_sector, end] + [2 + i + 1 for i in range(count - 1)] + [end]
    fat += [free] * (sector // 4 - len(fat))
    header = (bytes.fromhex("d0cf11e0a1b11ae1") + b"\0" * 16
              + struct.pack("<HHHHH", 0x003E, 0x0003, 0xFFFE, 9, 6) + b"\0" * 6
              + struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, end, 0, end, 0)
              + struct.pack("<I", 0) + struct.pack("<I", free) * 108)

    def entry(name, kind, child, start, size):
        encoded = name.encode("utf-16-le") + b"\0\0" if name else b""
        return (encoded + b"\0" * (64 - len(encoded)) + struct.pack("<HBB", len(encoded), kind, 1)
                + struct.pack("<III", no_stream, no_stream, child) + b"\0" * 16 + struct.pack("<I", 0)
                + b"\0" * 16 + struct.pack("<IQ", start, size))

    directory = (entry("Root Entry", 5, 1, end, 0) + entry(stream_name, 2, no_stream, 2, len(data))
                 + entry("", 0, no_stream, 0, 0) * 2)
    return header + struct.pack("<%dI" % (sector // 4), *fat) + directory + data


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    xlsb(os.path.join(folder, "book.xlsb"))
    with open(os.path.join(folder, "book95.xls"), "wb") as out:
        out.write(compound_file("Book", biff5_stream()))


main()
