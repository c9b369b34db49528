#!/usr/bin/python3
"""Writes the batch test's workbooks into FOLDER and prints, as JSON, which
cells of each show text (and so must be changed) and which do not.

book.xlsx, book.xls and book.ods are built and saved by an office; plain.xlsx
is written by openpyxl; secret.ods needs a password; guarded.xlsx has a
protected sheet; damaged.xlsx is not a workbook at all.

Usage: make_batch_workbooks.py FOLDER
"""
import json
import os
import sys

from openpyxl import Workbook
from openpyxl.styles import Font

from batch_office import Office

OUT = os.path.abspath(sys.argv[1])

# sheet -> cell -> shown
BOOK = {
    "First": {"A1": True, "B1": True, "A2": False, "B2": False, "C2": False, "A3": True, "B3": False, "C3": True},
    "Second": {"A1": True, "A2": False, "B2": True},
}
PLAIN = {"Data": {"A1": True, "B1": True, "C1": True, "A2": False, "B2": False, "C3": True}}


def hidden_format(doc):
    formats = doc.NumberFormats
    key = formats.queryKey(";;;", doc.CharLocale, False)
    return key if key != -1 else formats.addNew(";;;", doc.CharLocale)


def office_book(office):
    doc = office.new_document()
    sheets = doc.Sheets
    first = sheets.getByIndex(0)
    first.Name = "First"
    sheets.insertNewByName("Second", 1)
    second = sheets.getByName("Second")
    first.getCellRangeByName("A1").String = "text"
    first.getCellRangeByName("B1").Value = 42
    blank = first.getCellRangeByName("A2")  # blank, with a font of its own
    blank.CharFontName = "DejaVu Serif"
    blank.CharHeight = 9
    first.getCellRangeByName("B2").Formula = '=""'
    hidden = first.getCellRangeByName("C2")
    hidden.Value = 123
    hidden.NumberFormat = hidden_format(doc)
    first.getCellRangeByName("A3").String = " "
    first.getCellRangeByName("C3").Formula = "=B1*2"
    second.getCellRangeByName("A1").String = "second"
    second.getCellRangeByName("B2").Value = 7
    doc.CurrentController.setActiveSheet(second)
    return doc


def plain_book(path):
    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "openpyxl text"
    ws["B1"] = 3.5
    ws["C1"] = " "
    ws["A2"].font = Font(name="DejaVu Serif", size=9)  # blank, with a font of its own
    ws["B2"] = 5
    ws["B2"].number_format = ";;;"
    ws["C3"] = "x"
    wb.save(path)


def main():
    os.makedirs(OUT, exist_ok=True)
    plain_book(os.path.join(OUT, "plain.xlsx"))
    with Office() as office:
        doc = office_book(office)
        office.save(doc, os.path.join(OUT, "book.xlsx"), "Calc MS Excel 2007 XML")
        office.save(doc, os.path.join(OUT, "book.xls"), "MS Excel 97")
        office.save(doc, os.path.join(OUT, "book.ods"), "calc8")
        office.save(doc, os.path.join(OUT, "secret.ods"), "calc8", password="batch")
        # A protected sheet fails the whole workbook, as in the window.
        doc.Sheets.getByName("Second").protect("")
        office.save(doc, os.path.join(OUT, "guarded.xlsx"), "Calc MS Excel 2007 XML")
        doc.close(True)
    with open(os.path.join(OUT, "damaged.xlsx"), "wb") as f:
        f.write(b"PK\x03\x04 this is not a whole workbook")
    json.dump({"book.xlsx": BOOK, "book.xls": BOOK, "book.ods": BOOK, "plain.xlsx": PLAIN}, sys.stdout)


main()
# Tearing down the office bridge at interpreter exit can crash after the work
# is done; leave without it.
sys.stdout.flush()
os._exit(0)
