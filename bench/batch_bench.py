#!/usr/bin/python3
"""Workbooks for the batch figures, and the plain openpyxl script they are compared with.

make FOLDER COUNT      writes COUNT small workbooks small-NNNN.xlsx (20 rows x 5 columns, about half blank)
make-xlsb FOLDER COUNT the same as small-NNNN.xlsb
change FOLDER FILE...  gives every cell that holds a value the font DejaVu Sans Mono, 13, #1E90FF,
                       and saves each workbook as FOLDER/its name
"""
import os
import random
import sys

import openpyxl
from openpyxl.styles import Font


def make(folder, count):
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(7)
    for n in range(count):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Data"
        for r in range(1, 21):
            for c in range(1, 6):
                if rnd.random() < 0.5:
                    continue
                ws.cell(row=r, column=c, value=("t%d" % rnd.randint(0, 999)) if rnd.random() < 0.5
                        else rnd.randint(0, 1000) / 4)
        wb.save(os.path.join(folder, "small-%04d.xlsx" % n))


def make_xlsb(folder, count):
    """The same workbooks as make, as binary workbooks (text as shared strings)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "native"))
    import xlsb_book
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(7)
    for n in range(count):
        rows, strings = {}, []
        for r in range(20):
            for c in range(5):
                if rnd.random() < 0.5:
                    continue
                if rnd.random() < 0.5:
                    strings.append(("t%d" % rnd.randint(0, 999), []))
                    cell = ("isst", 0, len(strings) - 1)
                else:
                    cell = ("real", 0, rnd.randint(0, 1000) / 4)
                rows.setdefault(r, {})[c] = cell
        book = {"fonts": [{"name": "Calibri", "size": 11, "color": None}], "xfs": [{"font": 0}], "sst": strings,
                "sheets": [{"name": "Data", "rows": rows}]}
        xlsb_book.write(os.path.join(folder, "small-%04d.xlsb" % n), book)


def change(folder, files):
    os.makedirs(folder, exist_ok=True)
    font = Font(name="DejaVu Sans Mono", size=13, color="FF1E90FF")
    for path in files:
        wb = openpyxl.load_workbook(path)
        for ws in wb.worksheets:
            for row in ws.iter_rows():
                for cell in row:
                    if cell.value is not None and cell.value != "":
                        cell.font = font
        wb.save(os.path.join(folder, os.path.basename(path)))


if sys.argv[1] == "make":
    make(sys.argv[2], int(sys.argv[3]))
elif sys.argv[1] == "make-xlsb":
    make_xlsb(sys.argv[2], int(sys.argv[3]))
else:
    change(sys.argv[2], sys.argv[3:])
