#!/usr/bin/python3
"""Writes bench-10k.xlsx and bench-100k.xlsx (100 columns; about half the cells blank)."""
import os
import random
import sys

import openpyxl


def write(path, rows, columns, seed):
    rnd = random.Random(seed)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, rows + 1):
        for c in range(1, columns + 1):
            if rnd.random() < 0.5:
                continue
            ws.cell(row=r, column=c, value=("v%d" % rnd.randint(0, 9999)) if rnd.random() < 0.5
                    else rnd.randint(0, 100000) / 8)
    wb.save(path)


out = os.path.abspath(sys.argv[1])
os.makedirs(out, exist_ok=True)
write(os.path.join(out, "bench-10k.xlsx"), 100, 100, 1)
write(os.path.join(out, "bench-100k.xlsx"), 1000, 100, 2)
