#!/usr/bin/python3
"""Writes the workbooks the engine tests use into the folder given as argument.

rules.xlsx is written by openpyxl (not by the office); the others are built and
saved by a headless office that this script starts, and ends by its own pid.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import datetime

import openpyxl
from openpyxl.styles import Protection

OUT = os.path.abspath(sys.argv[1])
OFFICE = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/libreoffice/program/soffice"


def rules_workbook():
    """Cells whose displayed text is empty or not, as another program writes them."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Rules"
    ws["A1"] = "text"
    # A2 stays blank
    ws["A3"] = '=""'
    ws["A4"] = 123
    ws["A4"].number_format = ";;;"
    ws["A5"] = " "
    ws["A6"] = 123456789012
    ws.column_dimensions["A"].width = 2
    ws["A7"] = datetime.date(2021, 3, 4)
    ws["A7"].number_format = "yyyy-mm-dd"
    ws["A8"] = 0
    ws["A8"].number_format = "0;-0;;@"
    ws["A9"] = "shown"
    ws["A9"].number_format = "0;-0;;@"
    ws["A10"] = 5
    ws["A10"].number_format = '[>=100]0;[<100]""'
    ws["A11"] = "=1/0"
    ws["A12"] = True
    ws["A13"] = "=A1"
    ws["A14"] = "=A2"
    ws["B2"] = "second column"
    wb.save(os.path.join(OUT, "rules.xlsx"))


def sparse_workbook():
    """Two cells at opposite corners of the largest sheet: a used area of 17 billion cells."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Far"
    ws["A1"] = "first"
    ws["XFD1048576"] = "last"
    wb.save(os.path.join(OUT, "sparse.xlsx"))


def hiding_style(doc, name, code):
    """A cell style whose number format shows nothing for some values."""
    formats = doc.NumberFormats
    key = formats.queryKey(code, doc.CharLocale, False)
    if key == -1:
        key = formats.addNew(code, doc.CharLocale)
    styles = doc.StyleFamilies.getByName("CellStyles")
    if not styles.hasByName(name):
        style = doc.createInstance("com.sun.star.style.CellStyle")
        styles.insertByName(name, style)
        style.NumberFormat = key
    return key


def add_condition(office, doc, cells, operator, formula, style):
    entries = cells.ConditionalFormat
    entries.addNew((office.prop("Operator", office.uno.Enum("com.sun.star.sheet.ConditionOperator", operator)),
                    office.prop("Formula1", formula), office.prop("StyleName", style)))
    cells.ConditionalFormat = entries


def hiding_document(office):
    """Formats that can hide a value over whole columns holding a few values, and a
    formula column whose results are mostly the empty text.

    A: ";;;" on the whole column; B: a conditional format hiding values below 10
    on the whole column; C: a formula showing text on every 50th row, "" elsewhere;
    D: "0;-0;;@" on the whole column; E: plain values. Far rows hold a value in A
    (hidden) and D (shown).
    """
    doc = office.new_document()
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Hiding"
    hide = hiding_style(doc, "Hide", ";;;")
    sheet.getCellRangeByName("A1:A1048576").NumberFormat = hide
    for name, value in (("A3", 7), ("A10", "text"), ("A200000", 1)):
        cell = sheet.getCellRangeByName(name)
        if isinstance(value, str):
            cell.String = value
        else:
            cell.Value = value
    add_condition(office, doc, sheet.getCellRangeByName("B1:B1048576"), "LESS", "10", "Hide")
    for name, value in (("B2", 5), ("B4", 50), ("B6", 9.5), ("B8", 12)):
        sheet.getCellRangeByName(name).Value = value
    sheet.getCellRangeByName("B7").String = "text"
    formulas = sheet.getCellRangeByName("C1:C1000")
    formulas.setFormulaArray(tuple(('=IF(MOD(ROW();50)=0;"v"&ROW();"")',) for _ in range(1000)))
    zero = doc.NumberFormats.queryKey("0;-0;;@", doc.CharLocale, False)
    if zero == -1:
        zero = doc.NumberFormats.addNew("0;-0;;@", doc.CharLocale)
    sheet.getCellRangeByName("D1:D1048576").NumberFormat = zero
    for name, value in (("D1", 0), ("D2", 4), ("D300000", 8)):
        sheet.getCellRangeByName(name).Value = value
    sheet.getCellRangeByName("D5").String = "t"
    for row in range(1, 41):
        sheet.getCellByPosition(4, row - 1).Value = row
    return doc


def bands_document(office):
    """Taller than one search band, with formats that hide values and content
    that widens further down: rows 1 to 600 hold values in B to E only (";;;"
    on B10:B40), rows 601 to 1200 in A to P, with ";;;" on C700:C900,
    "0;-0;;@" on F600:F1200 (zeros among the values) and a formula column H
    giving "" on every third row and a text elsewhere."""
    doc = office.new_document()
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Bands"
    rnd = random.Random(17)
    rows, columns = 1200, 16
    data = []
    for r in range(rows):
        line = []
        for c in range(columns):
            if (r < 600 and not 1 <= c <= 4) or c == 7 or rnd.random() < 0.5:
                line.append("")
            elif rnd.random() < 0.5:
                line.append("t%d" % rnd.randint(0, 999))
            else:
                line.append(float(rnd.choice([0, rnd.randint(-50, 500)])))
        data.append(tuple(line))
    sheet.getCellRangeByPosition(0, 0, columns - 1, rows - 1).setDataArray(tuple(data))
    sheet.getCellRangeByName("H601:H1200").setFormulaArray(
        tuple(('=IF(MOD(ROW();3)=0;"";"h"&ROW())',) for _ in range(600)))
    hide = hiding_style(doc, "Hide", ";;;")
    sheet.getCellRangeByName("B10:B40").NumberFormat = hide
    sheet.getCellRangeByName("C700:C900").NumberFormat = hide
    zero = doc.NumberFormats.queryKey("0;-0;;@", doc.CharLocale, False)
    if zero == -1:
        zero = doc.NumberFormats.addNew("0;-0;;@", doc.CharLocale)
    sheet.getCellRangeByName("F600:F1200").NumberFormat = zero
    return doc


def mixed_sheet(office, doc, sheet, seed):
    """A random grid under formats and conditions that can hide values, with
    formulas giving the empty text or a text."""
    rnd = random.Random(seed)
    hide = hiding_style(doc, "Hide", ";;;")
    zero = doc.NumberFormats.queryKey("0;-0;;@", doc.CharLocale, False)
    if zero == -1:
        zero = doc.NumberFormats.addNew("0;-0;;@", doc.CharLocale)
    rows, columns = 60, 8
    sheet.getCellRangeByPosition(1, 0, 1, rows - 1).NumberFormat = hide
    sheet.getCellRangeByPosition(3, 0, 3, rows - 1).NumberFormat = zero
    add_condition(office, doc, sheet.getCellRangeByPosition(5, 0, 6, rows - 1), "LESS", "10", "Hide")
    for r in range(rows):
        for c in range(columns):
            kind = rnd.random()
            cell = sheet.getCellByPosition(c, r)
            if kind < 0.4:
                continue
            if kind < 0.55:
                cell.String = rnd.choice(["t%d" % rnd.randint(0, 99), " "])
            elif kind < 0.65:
                cell.Formula = '=IF(%d>5;"";"f")' % rnd.randint(0, 9)
            elif kind < 0.7:
                cell.Formula = "=1/0"
            else:
                cell.Value = rnd.choice([0, rnd.randint(-20, 20), rnd.randint(0, 500) / 4])


def random_grid(seed, rows, columns):
    rnd = random.Random(seed)
    grid = {}
    for r in range(rows):
        for c in range(columns):
            kind = rnd.random()
            if kind < 0.45:
                continue
            if kind < 0.6:
                grid[(r, c)] = ("text", "t%d" % rnd.randint(0, 999))
            elif kind < 0.65:
                grid[(r, c)] = ("formula", '=""')
            elif kind < 0.7:
                grid[(r, c)] = ("hidden", rnd.randint(1, 99))
            elif kind < 0.72:
                grid[(r, c)] = ("text", " ")
            else:
                grid[(r, c)] = ("number", rnd.randint(-500, 5000) / 4)
    return grid


class Office:
    def __init__(self):
        import uno
        self.uno = uno
        self.profile = tempfile.mkdtemp(prefix="fontvane-fixtures-")
        os.makedirs(os.path.join(self.profile, "user"))
        with open(os.path.join(self.profile, "user", "registrymodifications.xcu"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                    'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
                    '<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" '
                    'oor:op="fuse"><value>7.4</value></prop></item>\n'
                    '<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" '
                    'oor:op="fuse"><value>false</value></prop></item>\n'
                    '</oor:items>\n')
        pipe = "fontvane-fixtures-%d" % os.getpid()
        self.process = subprocess.Popen(
            [OFFICE, "--headless", "--norestore", "--nologo", "--nodefault",
             "-env:UserInstallation=file://" + self.profile,
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.time() + 30
        while True:
            try:
                self.context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.time() > deadline or self.process.poll() is not None:
                    self.close()
                    raise
                time.sleep(0.05)
        self.desktop = self.context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                                             self.context)

    def prop(self, name, value):
        p = self.uno.createUnoStruct("com.sun.star.beans.PropertyValue")
        p.Name = name
        p.Value = value
        return p

    def new_document(self):
        return self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                                 (self.prop("Hidden", False),))

    def save(self, doc, name, filter_name, password=None):
        args = [self.prop("FilterName", filter_name), self.prop("Overwrite", True)]
        url = self.uno.systemPathToFileUrl(os.path.join(OUT, name))
        if password and filter_name.startswith("Calc MS Excel 2007"):
            # Office Open XML is encrypted from EncryptionData; "Password" alone leaves it plain.
            from com.sun.star.beans import NamedValue
            data = self.uno.Any("[]com.sun.star.beans.NamedValue",
                                (NamedValue("OOXPassword", password), NamedValue("CryptoType", "Standard")))
            args.append(self.uno.createUnoStruct("com.sun.star.beans.PropertyValue", "EncryptionData", 0, data, 0))
            self.uno.invoke(doc, "storeToURL", (url, self.uno.Any("[]com.sun.star.beans.PropertyValue", tuple(args))))
            return
        if password:
            args.append(self.prop("Password", password))
        doc.storeToURL(url, tuple(args))

    def close(self):
        try:
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.process.wait(10)
        except Exception:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def hide_format(doc):
    formats = doc.NumberFormats
    locale = doc.CharLocale
    key = formats.queryKey(";;;", locale, False)
    if key == -1:
        key = formats.addNew(";;;", locale)
    return key


def fill(doc, sheet, grid, row0=0, col0=0):
    hidden = hide_format(doc)
    for (r, c), (kind, value) in grid.items():
        cell = sheet.getCellByPosition(col0 + c, row0 + r)
        if kind == "text":
            cell.String = value
        elif kind == "formula":
            cell.Formula = value
        elif kind == "hidden":
            cell.Value = value
            cell.NumberFormat = hidden
        else:
            cell.Value = value


def scopes_document(office):
    """Sheets: First (data from C5), Second (active), Hidden (hidden), Last."""
    doc = office.new_document()
    sheets = doc.Sheets
    sheets.getByIndex(0).Name = "First"
    for name in ("Second", "Hidden", "Last"):
        sheets.insertNewByName(name, sheets.Count)
    first = sheets.getByName("First")
    first.getCellRangeByName("C5").String = "c5"
    first.getCellRangeByName("E5").Value = 5
    first.getCellRangeByName("D6").Formula = '=""'
    first.getCellRangeByName("E7").String = "e7"
    second = sheets.getByName("Second")
    second.getCellRangeByName("A1").String = "a1"
    second.getCellRangeByName("B2").String = "b2"
    second.getCellRangeByName("C3").Value = 3
    second.getCellRangeByName("B40000").String = "far"
    hidden = sheets.getByName("Hidden")
    hidden.getCellRangeByName("B1").String = "hidden b1"
    hidden.IsVisible = False
    last = sheets.getByName("Last")
    last.getCellRangeByName("A2").String = "last a2"
    doc.CurrentController.setActiveSheet(second)
    return doc


def main():
    os.makedirs(OUT, exist_ok=True)
    rules_workbook()
    sparse_workbook()
    office = Office()
    try:
        doc = scopes_document(office)
        office.save(doc, "scopes.xls", "MS Excel 97")
        office.save(doc, "scopes.xlsx", "Calc MS Excel 2007 XML")
        office.save(doc, "scopes.ods", "calc8")
        office.save(doc, "scopes.xlsm", "Calc MS Excel 2007 VBA XML")
        office.save(doc, "secret.ods", "calc8", password="fontvane")
        office.save(doc, "secret.xlsx", "Calc MS Excel 2007 XML", password="fontvane")
        doc.close(True)

        # Protected third sheet after two ordinary ones.
        doc = office.new_document()
        sheets = doc.Sheets
        sheets.getByIndex(0).Name = "Open1"
        sheets.insertNewByName("Open2", 1)
        sheets.insertNewByName("Guarded", 2)
        for name in ("Open1", "Open2", "Guarded"):
            s = sheets.getByName(name)
            s.getCellRangeByName("A1").String = name + " a1"
            s.getCellRangeByName("B2").String = name + " b2"
        sheets.getByName("Guarded").protect("")
        office.save(doc, "protected.xlsx", "Calc MS Excel 2007 XML")
        doc.close(True)

        # Random sheets for comparing the bulk path with the cell-by-cell walk.
        doc = office.new_document()
        sheets = doc.Sheets
        sheets.getByIndex(0).Name = "R1"
        sheets.insertNewByName("R2", 1)
        fill(doc, sheets.getByName("R1"), random_grid(7, 40, 12))
        fill(doc, sheets.getByName("R2"), random_grid(11, 30, 9), row0=3, col0=2)
        office.save(doc, "random.ods", "calc8")
        doc.close(True)

        doc = hiding_document(office)
        office.save(doc, "hiding.ods", "calc8")
        doc.close(True)

        doc = bands_document(office)
        office.save(doc, "bands.ods", "calc8")
        doc.close(True)

        # Random sheets with hiding formats, conditions and text formulas.
        doc = office.new_document()
        sheets = doc.Sheets
        sheets.getByIndex(0).Name = "M1"
        sheets.insertNewByName("M2", 1)
        mixed_sheet(office, doc, sheets.getByName("M1"), 3)
        mixed_sheet(office, doc, sheets.getByName("M2"), 5)
        office.save(doc, "mixed.ods", "calc8")
        doc.close(True)
    finally:
        office.close()

    with open(os.path.join(OUT, "damaged.xlsx"), "wb") as f:
        with open(os.path.join(OUT, "scopes.xlsx"), "rb") as good:
            f.write(good.read()[:700])
    # A PNG image under a workbook's name.
    with open(os.path.join(OUT, "picture.xlsx"), "wb") as f:
        f.write(bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                              "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082"))
    # A word-processing document: a zip with a Writer-style body under a .docx name.
    import zipfile
    with zipfile.ZipFile(os.path.join(OUT, "letter.docx"), "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"><Default Extension="rels" ContentType="application/'
                   'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType='
                   '"application/xml"/><Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats'
                   '.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats'
                   '.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
                   '</Relationships>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats'
                   '.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Dear reader</w:t></w:r></w:p>'
                   '</w:body></w:document>')
    with open(os.path.join(OUT, "plain.csv"), "w") as f:
        f.write("name,amount\nalpha,1\nbeta,\n")
    # The same cells comma and tab separated: a quoted separator, a comma inside a
    # tab-separated field, an empty field, UTF-8 text.
    rows = [["name", "amount", "note"], ["Smith, Ann", "12.5", "a;b"], ["Ümlaut 価格", "", "x"]]
    with open(os.path.join(OUT, "mixed.csv"), "w", encoding="utf-8") as f:
        for row in rows:
            f.write(",".join('"%s"' % v if "," in v else v for v in row) + "\n")
    with open(os.path.join(OUT, "mixed.txt"), "w", encoding="utf-8") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
