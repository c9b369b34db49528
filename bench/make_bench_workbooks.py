#!/usr/bin/python3
"""Writes the bench workbooks into the folder given as first argument.

Without more arguments: bench-10k.xlsx and bench-100k.xlsx (100 columns; about
half the cells blank). Named workbooks are written on demand:
  bench-sparse.xlsx  a value in A1 and one in XFD1048576
  bench-1m.xlsx      1,000,000 rows x 5 columns, about 4.1 million non-blank cells
                     (bench-1m.xlsb: the same sheet as a binary workbook):
                     A to D full, E filled on one stretch of 1,000 rows in ten
"""
import os
import random
import sys
import zipfile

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


def write_sparse(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Far"
    ws["A1"] = "first"
    ws["XFD1048576"] = "last"
    wb.save(path)


def write_large(path, rows, seed):
    """The sheet XML written directly: openpyxl takes minutes for 5 million cells."""
    rnd = random.Random(seed)
    letters = "ABCDE"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/styles.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                   '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                   '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/styles" Target="styles.xml"/></Relationships>')
        # The styles part every spreadsheet application writes: one font, one cell format.
        z.writestr("xl/styles.xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                   '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
                   '<fills count="2"><fill><patternFill patternType="none"/></fill>'
                   '<fill><patternFill patternType="gray125"/></fill></fills>'
                   '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
                   '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
                   '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
                   '</styleSheet>')
        with z.open("xl/worksheets/sheet1.xml", "w") as f:
            f.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                    b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
            chunk = []
            for r in range(1, rows + 1):
                cells = []
                for c in range(5):
                    if c == 4 and (r - 1) // 1000 % 10:
                        continue
                    ref = "%s%d" % (letters[c], r)
                    if c % 2:
                        cells.append('<c r="%s" t="inlineStr"><is><t>v%d</t></is></c>' % (ref, rnd.randint(0, 9999)))
                    else:
                        cells.append('<c r="%s"><v>%d</v></c>' % (ref, rnd.randint(0, 100000)))
                chunk.append('<row r="%d">%s</row>' % (r, "".join(cells)))
                if len(chunk) == 10000:
                    f.write("".join(chunk).encode())
                    chunk = []
            f.write("".join(chunk).encode())
            f.write(b"</sheetData></worksheet>")


def write_large_xlsb(path, rows, seed):
    """The same sheet as bench-1m.xlsx as a binary workbook: numbers as RK
    records, text as strings in the cell."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "native"))
    import struct
    import xlsb_book
    rec = xlsb_book.rec
    rnd = random.Random(seed)
    book = {"fonts": [{"name": "Calibri", "size": 11, "color": None}], "xfs": [{"font": 0}], "sst": None,
            "sheets": [{"name": "Data", "rows": {}}]}
    members = xlsb_book.members(book)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            if name != "xl/worksheets/sheet1.bin":
                z.writestr(name, data)
                continue
            # The empty sheet's records around the rows written here.
            at = data.index(rec(146))
            with z.open(name, "w") as f:
                f.write(data[:at])
                chunk = []
                for r in range(rows):
                    chunk.append(rec(0, struct.pack("<IIHBBBI", r, 0, 300, 0, 0, 0, 0)))
                    for c in range(5):
                        if c == 4 and r // 1000 % 10:
                            continue
                        head = struct.pack("<I", c) + bytes(4)
                        if c % 2:
                            chunk.append(rec(6, head + xlsb_book.wide("v%d" % rnd.randint(0, 9999))))
                        else:
                            chunk.append(rec(2, head + struct.pack("<I", (rnd.randint(0, 100000) << 2) | 2)))
                    if len(chunk) >= 60000:
                        f.write(b"".join(chunk))
                        chunk = []
                f.write(b"".join(chunk))
                f.write(data[at:])


out = os.path.abspath(sys.argv[1])
os.makedirs(out, exist_ok=True)
names = sys.argv[2:] or ["bench-10k.xlsx", "bench-100k.xlsx"]
for name in names:
    path = os.path.join(out, name)
    if name == "bench-10k.xlsx":
        write(path, 100, 100, 1)
    elif name == "bench-100k.xlsx":
        write(path, 1000, 100, 2)
    elif name == "bench-sparse.xlsx":
        write_sparse(path)
    elif name == "bench-1m.xlsx":
        write_large(path, 1000000, 3)
    elif name == "bench-1m.xlsb":
        write_large_xlsb(path, 1000000, 3)
    else:
        sys.exit("unknown bench workbook " + name)
