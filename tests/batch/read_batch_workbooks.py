#!/usr/bin/python3
"""Reads the font of the named cells of workbooks, independently of the
program under test: openpyxl for xlsx, an office of our own for the others.

Input on stdin: {"path": {"sheet": ["A1", ...]}, ...}
Output: {"path": {"sheet": {"A1": {"name": ..., "size": ..., "color": "RRGGBB" or null}}}}
"""
import json
import os
import sys

import openpyxl

from batch_office import Office


def from_openpyxl(path, wanted):
    wb = openpyxl.load_workbook(path)
    result = {}
    for sheet, cells in wanted.items():
        ws = wb[sheet]
        result[sheet] = {}
        for cell in cells:
            font = ws[cell].font
            color = None
            if font.color is not None and font.color.type == "rgb" and isinstance(font.color.rgb, str):
                color = font.color.rgb[-6:].upper()
            result[sheet][cell] = {"name": font.name, "size": float(font.sz), "color": color}
    return result


def from_office(office, path, wanted):
    doc = office.load(path)
    try:
        result = {}
        for sheet, cells in wanted.items():
            s = doc.Sheets.getByName(sheet)
            result[sheet] = {}
            for cell in cells:
                c = s.getCellRangeByName(cell)
                color = None if c.CharColor == -1 else "%06X" % (c.CharColor & 0xFFFFFF)
                result[sheet][cell] = {"name": c.CharFontName, "size": float(c.CharHeight), "color": color}
        return result
    finally:
        doc.close(True)


def main():
    request = json.load(sys.stdin)
    result = {}
    others = [p for p in request if not p.lower().endswith(".xlsx")]
    for path in request:
        if path.lower().endswith(".xlsx"):
            result[path] = from_openpyxl(path, request[path])
    if others:
        with Office() as office:
            for path in others:
                result[path] = from_office(office, path, request[path])
    json.dump(result, sys.stdout)


main()
# Tearing down the office bridge at interpreter exit can crash after the work
# is done; leave without it.
sys.stdout.flush()
os._exit(0)
