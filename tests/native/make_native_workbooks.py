#!/usr/bin/python3
"""Writes the workbooks of the native engine's tests into FOLDER and prints, as
JSON, what each is for and which of its cells show text.

Usage: make_native_workbooks.py FOLDER [--office] [--seeds N,N,...]

FOLDER/agree/     workbooks both engines must change alike (openpyxl, xlsxwriter,
                  a hand-written package, random ones; with --office also one the
                  office builds and saves)
FOLDER/route/     workbooks the native engine cannot decide alone
FOLDER/fidelity/  workbooks with parts the edit must keep byte for byte (chart,
                  image, data validation, conditional format, comments, defined
                  names, table, an xlsm with a macro project; with --office also
                  a pivot table)

Output: {"agree": {name: FILE}, "route": {...}, "fidelity": {...}} where FILE is
{"expect": "changed"|"unchanged"|"failed"|"undecidable", "active": sheet,
 "shown": {sheet: {cell: bool}}, "why": text the failure names}. "shown" lists
the cells whose fate is known from the file alone (blank, hidden or shown).
"""
import datetime
import io
import json
import os
import random
import re
import struct
import sys
import zipfile
import zlib

import openpyxl
import xlsxwriter
from openpyxl.styles import Font

HERE = os.path.dirname(os.path.abspath(__file__))


# Cells the office path is known to change otherwise than the window's rule.
MERGED = "covered by a merged area, which the office changes with the area's first cell"
RICH_HIDDEN = "text with runs under a format that hides text, which the office shows all the same"


def manifest(expect, active, shown, why=None, office_known=None):
    """office_known: sheet -> cell -> why the office path departs there."""
    return {"expect": expect, "active": active, "shown": shown, "why": why, "office_known": office_known or {}}


def known(reason, **sheets):
    return {sheet: {cell: reason for cell in cells} for sheet, cells in sheets.items()}


# --- openpyxl ---------------------------------------------------------------

def openpyxl_kinds(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Kinds"
    shown = {}

    def put(ref, value, fmt=None, font=None, show=True):
        cell = ws[ref]
        if value is not None:
            cell.value = value
        if fmt:
            cell.number_format = fmt
        if font:
            cell.font = font
        shown[ref] = show

    put("A1", "text")
    put("A2", None, font=Font(name="DejaVu Serif", size=9), show=False)
    put("A3", " ")
    put("A4", 42)
    put("A5", True)
    put("A6", "#N/A")  # an error value
    put("A7", datetime.date(2021, 3, 4), fmt="yyyy-mm-dd")
    put("A8", 5, fmt=";;;", show=False)
    put("A9", 0, fmt="0;-0;;@", show=False)
    put("A10", "txt", fmt="0;-0;;@")
    put("A11", "txt", fmt="0;-0;0;", show=False)  # empty text section
    put("A12", -3, fmt="0;-0;;@")
    put("A13", "styled", font=Font(name="DejaVu Sans", size=10, bold=True, italic=True, underline="single",
                                    strike=True, vertAlign="superscript", color="FF00AA00"))
    put("A14", "quoted", fmt="General")
    ws["A14"]._style.quotePrefix = 1
    put("A15", 1234567890123)
    ws.column_dimensions["A"].width = 3  # too narrow: shows number signs, still shown
    ws["B1"] = "merged"
    ws.merge_cells("B1:C2")
    shown["B1"] = True
    shown.update({"C1": False, "B2": False, "C2": False})

    hidden = wb.create_sheet("Secret")
    hidden.sheet_state = "hidden"
    hidden["A1"] = "hidden sheet"
    hidden["B2"] = 3.5

    zeros = wb.create_sheet("NoZeros")
    zeros.sheet_view.showZeros = False
    zeros["A1"] = 0
    zeros["A2"] = 1
    zeros["A3"] = "0"
    zeros["A4"] = 0.0
    zeros["A4"].number_format = "0.00"
    wb.active = 0
    wb.save(path)
    return manifest("changed", "Kinds", {
        "Kinds": shown,
        "Secret": {"A1": True, "B2": True},
        "NoZeros": {"A1": False, "A2": True, "A3": True, "A4": False},
    }, office_known={"Kinds": {"C1": MERGED, "B2": MERGED, "C2": MERGED}})


def openpyxl_guarded(path, blank_only):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Open"
    ws["A1"] = "open"
    locked = wb.create_sheet("Locked")
    if blank_only:
        locked["A1"] = 5
        locked["A1"].number_format = ";;;"
        locked["A2"].font = Font(name="DejaVu Serif")
    else:
        locked["A1"] = "locked text"
    locked.protection.sheet = True
    wb.save(path)
    if blank_only:
        return manifest("changed", "Open", {"Open": {"A1": True}, "Locked": {"A1": False, "A2": False}})
    return manifest("failed", "Open", {}, why='The sheet "Locked" is protected')


def openpyxl_formula(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sums"
    ws["A1"] = 1
    ws["A2"] = "=A1+1"  # openpyxl keeps no result: what shows needs a calculation
    wb.save(path)
    return manifest("undecidable", "Sums", {}, why="A2")


# --- xlsxwriter -------------------------------------------------------------

def xlsxwriter_kinds(path):
    wb = xlsxwriter.Workbook(path)
    rich = wb.add_worksheet("Rich")
    zeros = wb.add_worksheet("Zeros")
    secret = wb.add_worksheet("Secret")
    bold_red = wb.add_format({"bold": True, "font_color": "#FF0000", "font_name": "DejaVu Sans", "font_size": 9})
    italic = wb.add_format({"italic": True, "underline": 1})
    hide = wb.add_format({"num_format": ";;;"})
    zero_hide = wb.add_format({"num_format": "0;-0;;@"})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    merged = wb.add_format({"bold": True, "align": "center"})

    rich.write_rich_string("A1", bold_red, "bold red", " plain")
    rich.write_rich_string("A2", bold_red, "bold red", " plain")  # the same string, shared
    rich.write_rich_string("A3", "one ", italic, "of a kind")
    rich.write_rich_string("A4", bold_red, "bold red", " plain", hide)  # shared, hidden: keeps its runs
    rich.write("A5", "shared")
    rich.write("A6", "shared")
    rich.write("A7", "shared", hide)
    rich.write_formula("B1", "=1+1", None, 2)
    rich.write_formula("B3", '="x"', None, "x")
    rich.write_formula("B4", "=1=1", None, True)
    rich.write_formula("B5", "=1/0", None, "#DIV/0!")
    rich.write_formula("B6", "=A5", None, "shared")
    rich.write_string("B7", "=not a formula")
    rich.write_datetime("B8", datetime.datetime(2022, 5, 6), date)
    rich.write_number("B9", 0, zero_hide)
    rich.write_number("B10", 7, zero_hide)
    rich.merge_range("C1:D2", "merged", merged)
    rich.write_boolean("B11", False)

    zeros.hide_zero()
    zeros.write_number("A1", 0)
    zeros.write_number("A2", 1)
    zeros.write_string("A3", "0")
    zeros.write_formula("A4", "=1-1", None, 0)
    zeros.write("A5", "shared")
    zeros.write_rich_string("A6", bold_red, "bold red", " plain")
    zeros.activate()

    secret.write("A1", "shared")
    secret.write_rich_string("A2", "one ", italic, "of a kind")
    secret.hide()
    wb.close()
    return manifest("changed", "Zeros", {
        "Rich": {"A1": True, "A2": True, "A3": True, "A4": False, "A5": True, "A6": True, "A7": False,
                 "B1": True, "B3": True, "B4": True, "B5": True, "B6": True, "B7": True,
                 "B8": True, "B9": False, "B10": True, "B11": True, "C1": True, "D1": False, "C2": False, "D2": False},
        "Zeros": {"A1": False, "A2": True, "A3": True, "A4": False, "A5": True, "A6": True},
        "Secret": {"A1": True, "A2": True},
    }, office_known={"Rich": {**known(MERGED, Rich=["D1", "C2", "D2"])["Rich"], "A4": RICH_HIDDEN}})


def xlsxwriter_conditional_hide(path):
    """A conditional format whose number format can hide its cells' values."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Marks")
    ws.write("A1", "mark")
    ws.write_number("A2", 5)
    ws.write_number("A3", 1)
    ws.conditional_format("A2:A3", {"type": "cell", "criteria": ">", "value": 3,
                                    "format": wb.add_format({"num_format": ";;;"})})
    wb.close()
    return manifest("undecidable", "Marks", {}, why="A2")


def xlsxwriter_untyped_result(path):
    """A formula whose result xlsxwriter writes as an empty value of no type:
    whether it shows anything needs a calculation."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Sums")
    ws.write("A1", "sum")
    ws.write_formula("A2", '=""', None, "")
    wb.close()
    return manifest("undecidable", "Sums", {}, why="A2")


def picture_in_cell(path):
    """A picture placed in a cell (a rich value naming an image part) among
    plain cells, and a formula without a cached value."""
    plain = path + ".plain"
    wb = xlsxwriter.Workbook(plain)
    ws = wb.add_worksheet("Pictures")
    ws.write("A1", "photo")
    ws.write_number("A3", 7)
    ws.write_formula("B3", "=A3*2", None, 14)
    wb.close()
    rich = "http://schemas.microsoft.com/office/2017/06/relationships/"
    parts = {
        "xl/metadata.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<metadata xmlns="%s" xmlns:xlrd="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">'
            '<metadataTypes count="1"><metadataType name="XLRICHVALUE" minSupportedVersion="120000" copy="1" '
            'pasteAll="1" pasteValues="1" merge="1" splitFirst="1" rowColShift="1" clearFormats="1" '
            'clearComments="1" assign="1" coerce="1"/></metadataTypes>'
            '<futureMetadata name="XLRICHVALUE" count="1"><bk><extLst><ext uri="{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}">'
            '<xlrd:rvb i="0"/></ext></extLst></bk></futureMetadata>'
            '<valueMetadata count="1"><bk><rc t="1" v="0"/></bk></valueMetadata></metadata>' % MAIN,
        "xl/richData/rdrichvalue.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<rvData xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata" count="1">'
            '<rv s="0"><v>0</v><v>5</v></rv></rvData>',
        "xl/richData/rdrichvaluestructure.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<rvStructures xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata" count="1">'
            '<s t="_localImage"><k n="_rvRel:LocalImageIdentifier" t="i"/><k n="CalcOrigin" t="i"/></s>'
            '</rvStructures>',
        "xl/richData/richValueRel.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<richValueRels xmlns="http://schemas.microsoft.com/office/spreadsheetml/2022/richvaluerel" '
            'xmlns:r="%s"><rel r:id="rId1"/></richValueRels>' % REL.rstrip("/"),
        "xl/richData/_rels/richValueRel.xml.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%simage" Target="../media/image1.png"/></Relationships>' % REL,
    }
    types = {
        "/xl/metadata.xml": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml",
        "/xl/richData/rdrichvalue.xml": "application/vnd.ms-excel.rdrichvalue+xml",
        "/xl/richData/rdrichvaluestructure.xml": "application/vnd.ms-excel.rdrichvaluestructure+xml",
        "/xl/richData/richValueRel.xml": "application/vnd.ms-excel.richvaluerel+xml",
    }
    rels = [(REL + "sheetMetadata", "metadata.xml"), (rich + "rdRichValue", "richData/rdrichvalue.xml"),
            (rich + "rdRichValueStructure", "richData/rdrichvaluestructure.xml"),
            ("http://schemas.microsoft.com/office/2022/10/relationships/richValueRel", "richData/richValueRel.xml")]
    with zipfile.ZipFile(plain) as z_in, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info in z_in.infolist():
            data = z_in.read(info.filename).decode("utf-8")
            if info.filename == "[Content_Types].xml":
                data = data.replace("</Types>", '<Default Extension="png" ContentType="image/png"/>' + "".join(
                    '<Override PartName="%s" ContentType="%s"/>' % item for item in types.items()) + "</Types>")
            elif info.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace("</Relationships>", "".join(
                    '<Relationship Id="rIdP%d" Type="%s" Target="%s"/>' % (i, kind, target)
                    for i, (kind, target) in enumerate(rels)) + "</Relationships>")
            elif info.filename == "xl/worksheets/sheet1.xml":
                # Row 2 holds the picture: an error value with value metadata.
                data = re.sub(r'(<row r="3")', '<row r="2"><c r="A2" t="e" vm="1"><v>#VALUE!</v></c></row>\\1',
                              data, count=1)
                data = re.sub(r'(<c r="B3"[^>]*>)<f>([^<]*)</f><v>[^<]*</v>', r"\1<f>\2</f>", data)
            z.writestr(info, data)
        for name, text in parts.items():
            z.writestr(name, text)
        z.writestr("xl/media/image1.png", png(4, 3))
    os.remove(plain)
    return manifest("undecidable", "Pictures", {}, why="Pictures!A2")


RICH_POOL = [("bold ", {"bold": True}), ("red ", {"font_color": "#C00000"}),
             ("serif", {"font_name": "DejaVu Serif", "font_size": 8})]
TEXT_POOL = ["alpha", "beta", "gamma", " ", "0", "x y"]


def random_workbook(path, seed):
    """Sheets of random cells: texts from a small pool (so shared), numbers with
    zeros among them, rich strings, formulas with cached results, and formats
    that show or hide; one sheet hidden, one with zeros hidden, one active."""
    rnd = random.Random(seed)
    wb = xlsxwriter.Workbook(path)
    formats = [
        (None, None),
        (wb.add_format({"bold": True}), None),
        (wb.add_format({"num_format": ";;;"}), "hide"),
        (wb.add_format({"num_format": "0;-0;;@"}), "zero"),
        (wb.add_format({"italic": True, "font_name": "DejaVu Serif", "font_size": 9, "font_color": "#0000FF"}), None),
        (wb.add_format({"num_format": "0.00", "underline": 1}), None),
    ]
    rich_formats = {i: wb.add_format(attrs) for i, (_, attrs) in enumerate(RICH_POOL)}
    count = rnd.randint(2, 3)
    names = ["R%d" % (i + 1) for i in range(count)]
    shown = {}
    office_departs = {}
    sheets = []
    for name in names:
        ws = wb.add_worksheet(name)
        sheets.append(ws)
        zeros_hidden = rnd.random() < 0.4
        if zeros_hidden:
            ws.hide_zero()
        cells = {}
        for r in range(12):
            for c in range(5):
                ref = xlsxwriter.utility.xl_rowcol_to_cell(r, c)
                roll = rnd.random()
                fmt, effect = formats[rnd.randrange(len(formats))]
                if roll < 0.3:
                    if fmt is not None and rnd.random() < 0.5:
                        ws.write_blank(ref, None, fmt)
                        cells[ref] = False
                    continue
                if roll < 0.5:
                    text = rnd.choice(TEXT_POOL)
                    ws.write_string(ref, text, fmt)
                    value = text
                elif roll < 0.7:
                    value = rnd.choice([0, 0, 1, -2.5, 1000, 7])
                    ws.write_number(ref, value, fmt)
                elif roll < 0.8:
                    parts = []
                    for i in rnd.sample(range(len(RICH_POOL)), 2):
                        parts += [rich_formats[i], RICH_POOL[i][0]]
                    if fmt is not None:
                        parts.append(fmt)
                    ws.write_rich_string(ref, *parts)
                    value = "rich"
                else:
                    value = rnd.choice([3, 0, "v"])
                    formula = ('="%s"' % value) if isinstance(value, str) else "=%d+0" % value
                    ws.write_formula(ref, formula, fmt, value)
                if value == "":
                    cells[ref] = False
                elif effect == "hide":
                    cells[ref] = False
                    if value == "rich":
                        office_departs.setdefault(name, {})[ref] = RICH_HIDDEN
                elif value == 0 and not isinstance(value, str) and (effect == "zero" or zeros_hidden):
                    cells[ref] = False
                else:
                    cells[ref] = True
        shown[name] = cells
    if count > 2:
        sheets[rnd.randrange(count)].hide()
    visible = [i for i, ws in enumerate(sheets) if not ws.hidden]
    active = rnd.choice(visible)
    sheets[active].activate()
    wb.close()
    return manifest("changed", names[active], shown, office_known=office_departs)


# --- a package written by hand ----------------------------------------------

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/styles.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '%s</Types>')
SHEET_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"

HANDMADE_STYLES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<styleSheet xmlns="%s">'
    '<numFmts count="3"><numFmt numFmtId="164" formatCode=";;;"/><numFmt numFmtId="165" formatCode="0;-0;;@"/>'
    '<numFmt numFmtId="166" formatCode="0;-0;0;"/></numFmts>'
    '<fonts count="2"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>'
    '<scheme val="minor"/></font>'
    '<font><b/><i/><u/><sz val="10"/><color rgb="FF00AA00"/><name val="DejaVu Serif"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    '</fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="6"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="166" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" quotePrefix="1"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    '</styleSheet>') % MAIN


class Unseekable(io.RawIOBase):
    """A file zipfile cannot seek in: it writes each member's sizes and CRC in
    a data descriptor after the data (flag bit 3), as streaming writers do."""

    def __init__(self, path):
        self.file = open(path, "wb")

    def writable(self):
        return True

    def write(self, data):
        return self.file.write(data)

    def close(self):
        self.file.close()
        super().close()


def write_package(path, sheets, styles, active=0, strings=None):
    """sheets: [(name, sheetViews or "", sheetData inner XML, state or None[, what follows sheetData])];
    styles None: no styles part, which the format allows; strings: the shared
    strings' <si> items. Members carry data descriptors, and one has a name
    beyond ASCII (flag bit 11)."""
    overrides = "".join('<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="%s"/>' % (i + 1, SHEET_TYPE)
                        for i in range(len(sheets)))
    workbook_rels = "".join(
        '<Relationship Id="rId%d" Type="%sworksheet" Target="worksheets/sheet%d.xml"/>' % (i + 1, REL, i + 1)
        for i in range(len(sheets)))
    if styles is not None:
        workbook_rels += '<Relationship Id="rId%d" Type="%sstyles" Target="styles.xml"/>' % (len(sheets) + 1, REL)
    if strings is not None:
        workbook_rels += ('<Relationship Id="rId%d" Type="%ssharedStrings" Target="sharedStrings.xml"/>'
                          % (len(sheets) + 2, REL))
        overrides += ('<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                      'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
    sheets = [tuple(sheet) + ("",) * (5 - len(sheet)) for sheet in sheets]
    sheet_list = "".join('<sheet name="%s" sheetId="%d"%s r:id="rId%d"/>'
                         % (name, i + 1, ' state="%s"' % state if state else "", i + 1)
                         for i, (name, _, _, state, _) in enumerate(sheets))
    stream = Unseekable(path)
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        types = CONTENT_TYPES % overrides
        if styles is None:
            types = re.sub(r'<Override PartName="/xl/styles.xml" [^>]*/>', "", types)
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%sofficeDocument" Target="xl/workbook.xml"/></Relationships>' % REL)
        z.writestr("xl/workbook.xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<workbook xmlns="%s" xmlns:r="%s"><bookViews><workbookView activeTab="%d"/></bookViews>'
                   '<sheets>%s</sheets></workbook>' % (MAIN, REL.rstrip("/"), active, sheet_list))
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
                   '</Relationships>' % workbook_rels)
        if styles is not None:
            z.writestr("xl/styles.xml", styles)
        if strings is not None:
            z.writestr("xl/sharedStrings.xml",
                       '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                       '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
                       % (MAIN, len(strings), len(strings), "".join(strings)))
        for i, (_, views, data, _, tail) in enumerate(sheets):
            z.writestr("xl/worksheets/sheet%d.xml" % (i + 1),
                       '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                       '<worksheet xmlns="%s" xmlns:r="%s">%s\n  <sheetData>\n%s\n  </sheetData>\n%s'
                       '</worksheet>' % (MAIN, REL.rstrip("/"), views, data, tail))
        z.writestr("customXml/notiz-ä.xml", '<?xml version="1.0" encoding="UTF-8"?>\n<notiz>ä</notiz>')
    stream.close()


def handmade(path):
    """Cell forms the usual writers do not make: inline strings with runs, a
    text formula whose result is empty, error and boolean constants."""
    cells = [
        ('<c r="A1" t="inlineStr"><is><t>inline</t></is></c>', True),
        ('<c r="A2" t="inlineStr"><is><r><rPr><b/><sz val="9"/><color rgb="FFFF0000"/><rFont val="DejaVu Sans"/>'
         '</rPr><t>red</t></r><r><t xml:space="preserve"> plain</t></r></is></c>', True),
        ('<c r="A3" t="str"><f>""&amp;""</f><v></v></c>', False),
        ('<c r="A4" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>', True),
        ('<c r="A5" t="e"><f>1/0</f><v>#DIV/0!</v></c>', True),
        ('<c r="A6" t="b"><v>0</v></c>', True),
        ('<c r="A7" s="3"><v>0</v></c>', False),
        ('<c r="A8" s="3"><v>5</v></c>', True),
        ('<c r="A9" s="4" t="inlineStr"><is><t>gone</t></is></c>', False),
        ('<c r="A10" s="4"><v>7</v></c>', True),
        ('<c r="A11" s="2"><v>12</v></c>', False),
        ('<c r="A12" s="5" t="inlineStr"><is><t>quoted</t></is></c>', True),
        ('<c r="A13" s="1"/>', False),
        ('<c r="A14" s="1"><v>3.25</v></c>', True),
        ('<c r="B1"><f>1+1</f><v>2</v></c>', True),
    ]
    rows = {}
    for xml, _ in cells:
        row = int(re.match(r'<c r="[A-Z]+(\d+)"', xml).group(1))
        rows.setdefault(row, []).append(xml)
    data = "\n".join('    <row r="%d">%s</row>' % (row, "".join(rows[row])) for row in sorted(rows))
    zeros = "\n".join([
        '    <row r="1"><c r="A1"><v>0</v></c></row>',
        '    <row r="2"><c r="A2"><v>1</v></c></row>',
        '    <row r="3"><c r="A3" t="inlineStr"><is><t>0</t></is></c></row>',
        '    <row r="4"><c r="A4"><f>1-1</f><v>0</v></c></row>',
        '    <row r="5"><c r="A5" s="3"><v>0</v></c></row>',
    ])
    views = '<sheetViews><sheetView showZeros="0" workbookViewId="0"/></sheetViews>'
    write_package(path, [("Cells", "", data, None), ("Zeros", views, zeros, None)], HANDMADE_STYLES, active=1)
    shown = {}
    for xml, show in cells:
        ref = xml.split('r="')[1].split('"')[0]
        shown[ref] = show
    return manifest("changed", "Zeros", {
        "Cells": shown, "Zeros": {"A1": False, "A2": True, "A3": True, "A4": False, "A5": False}})


DISPLAY_STYLES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<styleSheet xmlns="%s">'
    '<numFmts count="2"><numFmt numFmtId="164" formatCode=";;;"/><numFmt numFmtId="165" formatCode="yyyy-mm-dd"/>'
    '</numFmts>'
    '<fonts count="1"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>'
    '<scheme val="minor"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    '</fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="6"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1" quotePrefix="1"/>'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" quotePrefix="1"/>'
    '<xf numFmtId="2" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="9" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    '<dxfs count="1"><dxf><numFmt numFmtId="2" formatCode="0.00"/></dxf></dxfs>'
    '</styleSheet>') % MAIN

# The cases where what a cell shows depends on more than its value and its
# own number format: (sheet, cell XML, shown, what it is). Cell formats:
# 1 ";;;" with a quote prefix, 2 a quote prefix, 3 "0.00", 4 "0%", 5 a date.
DISPLAY_STRINGS = [
    '<si><r><t></t></r></si>',  # 0: an empty run
    '<si><t></t><rPh sb="0" eb="0"><t>yomi</t></rPh></si>',  # 1: only a reading
    '<si><t/></si>',  # 2: empty text
    '<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space="preserve"> run</t></r></si>',  # 3
    '<si><t>label</t></si>',  # 4
]
DISPLAY_CASES = [
    ("Display", '<c r="A1" s="1" t="inlineStr"><is><t>quoted</t></is></c>', False,
     "text with a quote prefix under ;;;"),
    ("Display", '<c r="A2" s="2" t="inlineStr"><is><t>quoted</t></is></c>', True, "text with a quote prefix"),
    ("Display", '<c r="A3" t="s"><v>0</v></c>', False, "a shared string of one empty run"),
    ("Display", '<c r="A4" t="s"><v>1</v></c>', False, "a shared string of only a phonetic reading"),
    ("Display", '<c r="A5" t="s"><v>2</v></c>', False, "a shared string of empty text"),
    ("Display", '<c r="A6" t="inlineStr"><is><r><t></t></r></is></c>', False, "an inline string of one empty run"),
    ("Display", '<c r="A7" t="s"><v>3</v></c>', True, "a shared string with runs"),
    ("Display", '<c r="B1"><v>5</v></c>', True, "5 under a conditional number format 0.00 that applies"),
    ("Display", '<c r="B2"><v>2</v></c>', True, "2 under a conditional number format 0.00 that does not apply"),
    ("Display", '<c r="B3" t="s"><v>4</v></c>', True, "text under a conditional number format 0.00"),
    ("Display", '<c r="C1"><v>1</v></c>', False, "a number under an icon set that hides values"),
    ("Display", '<c r="C2"><f>2+3</f><v>5</v></c>', False, "a formula's number under an icon set that hides values"),
    ("Display", '<c r="C3" t="s"><v>4</v></c>', True, "text under an icon set that hides values"),
    ("Display", '<c r="C4" t="b"><v>1</v></c>', True, "a logical value under an icon set that hides values"),
    ("Display", '<c r="D1"><v>3</v></c>', False, "a number under a data bar that hides values"),
    ("Display", '<c r="D2"><v>3</v></c>', True, "a number under a data bar that shows values"),
    ("NoZeros", '<c r="A1"><v>0</v></c>', False, "0 where the sheet view hides zeros"),
    ("NoZeros", '<c r="A2" s="3"><v>0</v></c>', False, "0 as 0.00 where the sheet view hides zeros"),
    ("NoZeros", '<c r="A3"><f>1-1</f><v>0</v></c>', False, "a formula giving 0 where the sheet view hides zeros"),
    ("NoZeros", '<c r="A4" s="4"><v>0</v></c>', False, "0 as 0% where the sheet view hides zeros"),
    ("NoZeros", '<c r="A5" s="5"><v>0</v></c>', False, "0 as a date where the sheet view hides zeros"),
    ("NoZeros", '<c r="A6" s="4"><f>2*0</f><v>0</v></c>', False,
     "a formula giving 0 as 0% where the sheet view hides zeros"),
    ("NoZeros", '<c r="A7" t="b"><v>0</v></c>', True, "FALSE where the sheet view hides zeros"),
    ("NoZeros", '<c r="A8" t="inlineStr"><is><t>0</t></is></c>', True, "the text 0 where the sheet view hides zeros"),
    ("NoZeros", '<c r="A9" t="str"><f>"0"</f><v>0</v></c>', True,
     "a formula giving the text 0 where the sheet view hides zeros"),
    ("NoZeros", '<c r="A10" s="3"><v>0.001</v></c>', True, "0.001 as 0.00 where the sheet view hides zeros"),
    ("NoZeros", '<c r="A11"><v>1</v></c>', True, "1 where the sheet view hides zeros"),
]
DISPLAY_CONDITIONS = (
    '<conditionalFormatting sqref="B1:B3"><cfRule type="cellIs" dxfId="0" priority="1" operator="greaterThan">'
    '<formula>3</formula></cfRule></conditionalFormatting>'
    '<conditionalFormatting sqref="C1:C4"><cfRule type="iconSet" priority="2"><iconSet showValue="0">'
    '<cfvo type="percent" val="0"/><cfvo type="percent" val="33"/><cfvo type="percent" val="67"/></iconSet>'
    '</cfRule></conditionalFormatting>'
    '<conditionalFormatting sqref="D1"><cfRule type="dataBar" priority="3"><dataBar showValue="0">'
    '<cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar></cfRule></conditionalFormatting>'
    '<conditionalFormatting sqref="D2"><cfRule type="dataBar" priority="4"><dataBar>'
    '<cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar></cfRule></conditionalFormatting>')


def display_cases(path):
    """Cells whose display turns on their quote prefix, the sheet view's zero
    display, empty runs or readings, and conditional formats: the "Display"
    sheet is the active one, so the office's one zero display shows zeros."""
    data = {}
    for sheet, xml, _, _ in DISPLAY_CASES:
        row = int(re.match(r'<c r="[A-Z]+(\d+)"', xml).group(1))
        data.setdefault(sheet, {}).setdefault(row, []).append(xml)
    rows = {sheet: "\n".join('    <row r="%d">%s</row>' % (r, "".join(cells[r])) for r in sorted(cells))
            for sheet, cells in data.items()}
    views = '<sheetViews><sheetView showZeros="0" workbookViewId="0"/></sheetViews>'
    write_package(path, [("Display", "", rows["Display"], None, DISPLAY_CONDITIONS),
                         ("NoZeros", views, rows["NoZeros"], None)], DISPLAY_STYLES, strings=DISPLAY_STRINGS)
    shown = {}
    cases = {}
    for sheet, xml, show, what in DISPLAY_CASES:
        ref = xml.split('r="')[1].split('"')[0]
        shown.setdefault(sheet, {})[ref] = show
        cases.setdefault(sheet, {})[ref] = what
    spec = manifest("changed", "Display", shown)
    spec["cases"] = cases
    return spec


def unstyled(path):
    """A package without a styles part: the edit adds one."""
    cells = [
        ('<c r="A1" t="inlineStr"><is><t>text</t></is></c>', True),
        ('<c r="B1"><v>42</v></c>', True),
        ('<c r="C1"/>', False),
        ('<c r="A2" t="inlineStr"><is><t></t></is></c>', False),
        ('<c r="B2" t="b"><v>1</v></c>', True),
    ]
    data = '    <row r="1">%s</row>\n    <row r="2">%s</row>' % (
        "".join(xml for xml, _ in cells[:3]), "".join(xml for xml, _ in cells[3:]))
    write_package(path, [("Plain", "", data, None)], None)
    spec = manifest("changed", "Plain", {"Plain": {xml.split('r="')[1].split('"')[0]: show for xml, show in cells}})
    # Without a styles part each application shows cells in a default of its
    # own; the part the edit adds names the format's usual one, Calibri 11.
    spec["default_font_known"] = "no styles part: the office showed its own default font, the added part names one"
    return spec


# --- the office --------------------------------------------------------------

def office_book(office, path):
    doc = office.new_document()
    sheets = doc.Sheets
    first = sheets.getByIndex(0)
    first.Name = "First"
    sheets.insertNewByName("Second", 1)
    sheets.insertNewByName("Hidden", 2)
    second = sheets.getByName("Second")
    hidden = sheets.getByName("Hidden")
    first.getCellRangeByName("A1").String = "text"
    first.getCellRangeByName("B1").Value = 42
    blank = first.getCellRangeByName("A2")
    blank.CharFontName = "DejaVu Serif"
    blank.CharHeight = 9
    first.getCellRangeByName("B2").Formula = '=""'
    hide = doc.NumberFormats.queryKey(";;;", doc.CharLocale, False)
    if hide == -1:
        hide = doc.NumberFormats.addNew(";;;", doc.CharLocale)
    cell = first.getCellRangeByName("C2")
    cell.Value = 123
    cell.NumberFormat = hide
    first.getCellRangeByName("A3").String = " "
    first.getCellRangeByName("C3").Formula = "=B1*2"
    rich = first.getCellRangeByName("A4")
    rich.String = "bold rest"
    cursor = rich.Text.createTextCursor()
    cursor.gotoStart(False)
    cursor.goRight(4, True)
    cursor.CharWeight = 150.0
    cursor.CharColor = 0xC00000
    cursor.CharFontName = "DejaVu Sans"
    first.getCellRangeByName("B4").String = "merged"
    first.getCellRangeByName("B4:C5").merge(True)
    second.getCellRangeByName("A1").String = "second"
    second.getCellRangeByName("B2").Value = 7
    hidden.getCellRangeByName("A1").String = "hidden"
    hidden.IsVisible = False
    doc.CurrentController.setActiveSheet(second)
    office.save(doc, path, "Calc MS Excel 2007 XML")
    doc.close(True)
    return manifest("changed", "Second", {
        "First": {"A1": True, "B1": True, "A2": False, "B2": False, "C2": False, "A3": True, "C3": True,
                  "A4": True, "B4": True, "C4": False, "B5": False, "C5": False},
        "Second": {"A1": True, "A2": False, "B2": True},
        "Hidden": {"A1": True},
    }, office_known=known(MERGED, First=["C4", "B5", "C5"]))


def office_pivot(office, path):
    """A pivot table over a small range: neither openpyxl nor xlsxwriter makes one."""
    doc = office.new_document()
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Data"
    rows = [("Region", "Item", "Amount"), ("North", "pen", 3), ("South", "pen", 5), ("North", "ink", 7),
            ("South", "ink", 2)]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            cell = sheet.getCellByPosition(c, r)
            if isinstance(value, str):
                cell.String = value
            else:
                cell.Value = value
    tables = sheet.getDataPilotTables()
    descriptor = tables.createDataPilotDescriptor()
    descriptor.setSourceRange(sheet.getCellRangeByName("A1:C5").RangeAddress)
    fields = descriptor.getDataPilotFields()
    region = fields.getByIndex(0)
    region.Orientation = office.uno.Enum("com.sun.star.sheet.DataPilotFieldOrientation", "ROW")
    amount = fields.getByIndex(2)
    amount.Orientation = office.uno.Enum("com.sun.star.sheet.DataPilotFieldOrientation", "DATA")
    amount.Function = office.uno.Enum("com.sun.star.sheet.GeneralFunction", "SUM")
    target = sheet.getCellRangeByName("E1").CellAddress
    tables.insertNewByName("Pivot", target, descriptor)
    office.save(doc, path, "Calc MS Excel 2007 XML")
    doc.close(True)


# --- fidelity workbooks (xlsxwriter) ------------------------------------------

def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes([30, 144, 255]) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def data_sheet(wb, ws):
    ws.write_row("A1", ["Item", "Amount", "Note"])
    for r, (item, amount) in enumerate([("pen", 3), ("ink", 5), ("pad", 0), ("cap", 8)], start=1):
        ws.write_string(r, 0, item)
        ws.write_number(r, 1, amount)
    ws.write_blank("C3", None, wb.add_format({"italic": True}))
    return {"Data": {"A1": True, "B1": True, "C1": True, "A2": True, "B2": True, "B4": True, "C3": False}}


def fidelity(folder, kind):
    path = os.path.join(folder, kind + (".xlsm" if kind == "macro" else ".xlsx"))
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    shown = data_sheet(wb, ws)
    if kind == "chart":
        chart = wb.add_chart({"type": "column"})
        chart.add_series({"categories": "=Data!$A$2:$A$5", "values": "=Data!$B$2:$B$5", "name": "Amount"})
        ws.insert_chart("E2", chart)
    elif kind == "image":
        ws.insert_image("E2", "square.png", {"image_data": io.BytesIO(png(8, 8))})
    elif kind == "validation":
        ws.data_validation("B2:B20", {"validate": "integer", "criteria": "between", "minimum": 0, "maximum": 100})
        ws.data_validation("D2", {"validate": "list", "source": ["yes", "no"]})
    elif kind == "conditional":
        ws.conditional_format("B2:B5", {"type": "cell", "criteria": ">", "value": 4,
                                        "format": wb.add_format({"bold": True, "bg_color": "#FFEB9C"})})
    elif kind == "comments":
        ws.write_comment("A2", "a note on pen")
        ws.write_comment("B3", "a note on a number")
    elif kind == "names":
        wb.define_name("Amounts", "=Data!$B$2:$B$5")
        wb.define_name("Data!Local", "=Data!$A$1")
        ws.write_formula("D1", "=SUM(Amounts)", None, 16)
        shown["Data"]["D1"] = True
    elif kind == "table":
        ws.add_table("A1:B5", {"name": "Stock", "columns": [{"header": "Item"}, {"header": "Amount"}]})
    elif kind == "large":
        # A sheet part of a few megabytes: the native engine deflates it in
        # blocks on several threads, joined into one stream.
        rows = wb.add_worksheet("Rows")
        for r in range(20000):
            rows.write_number(r, 0, r * 7 % 1000)
            rows.write_string(r, 1, "item %d" % (r % 50))
            rows.write_number(r, 2, r / 8)
            rows.write_number(r, 3, 0)
        shown["Rows"] = {"A1": True, "B1": True, "C20000": True, "D5": True}
    elif kind == "macro":
        sys.dont_write_bytecode = True  # nothing written into the source tree
        from vba_project import vba_project
        wb.add_vba_project(io.BytesIO(vba_project()), is_stream=True)
    wb.close()
    return manifest("changed", "Data", shown)


def main():
    out = os.path.abspath(sys.argv[1])
    office = "--office" in sys.argv
    seeds = [11, 23, 57]
    for arg in sys.argv[2:]:
        if arg.startswith("--seeds="):
            seeds = [int(s) for s in arg.split("=", 1)[1].split(",") if s]
    for sub in ("agree", "route", "fidelity"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    result = {"agree": {}, "route": {}, "fidelity": {}}
    agree = lambda name: os.path.join(out, "agree", name)  # noqa: E731
    result["agree"]["kinds-openpyxl.xlsx"] = openpyxl_kinds(agree("kinds-openpyxl.xlsx"))
    result["agree"]["kinds-xlsxwriter.xlsx"] = xlsxwriter_kinds(agree("kinds-xlsxwriter.xlsx"))
    result["agree"]["handmade.xlsx"] = handmade(agree("handmade.xlsx"))
    result["agree"]["unstyled.xlsx"] = unstyled(agree("unstyled.xlsx"))
    result["agree"]["display.xlsx"] = display_cases(agree("display.xlsx"))
    result["agree"]["guarded.xlsx"] = openpyxl_guarded(agree("guarded.xlsx"), False)
    result["agree"]["guarded-blank.xlsx"] = openpyxl_guarded(agree("guarded-blank.xlsx"), True)
    for seed in seeds:
        name = "random-%d.xlsx" % seed
        result["agree"][name] = random_workbook(agree(name), seed)
    route = lambda name: os.path.join(out, "route", name)  # noqa: E731
    result["route"]["formula.xlsx"] = openpyxl_formula(route("formula.xlsx"))
    result["route"]["conditional-hide.xlsx"] = xlsxwriter_conditional_hide(route("conditional-hide.xlsx"))
    result["route"]["untyped-result.xlsx"] = xlsxwriter_untyped_result(route("untyped-result.xlsx"))
    result["route"]["picture-in-cell.xlsx"] = picture_in_cell(route("picture-in-cell.xlsx"))
    for kind in ("chart", "image", "validation", "conditional", "comments", "names", "table", "macro", "large"):
        name = kind + (".xlsm" if kind == "macro" else ".xlsx")
        result["fidelity"][name] = fidelity(os.path.join(out, "fidelity"), kind)
    if office:
        sys.path.insert(0, os.path.join(HERE, "..", "batch"))
        from batch_office import Office
        with Office() as o:
            o.uno = __import__("uno")
            result["agree"]["office.xlsx"] = office_book(o, agree("office.xlsx"))
            office_pivot(o, os.path.join(out, "fidelity", "pivot.xlsx"))
            result["fidelity"]["pivot.xlsx"] = manifest("changed", "Data", {
                "Data": {"A1": True, "B2": True, "C5": True, "D1": False}},
                office_known=known("the office lays out a pivot table's cells anew when it loads it",
                                   Data=[c + str(r) for c in "EF" for r in range(1, 7)]))
    json.dump(result, sys.stdout, indent=1)
    sys.stdout.flush()


main()
# Tearing down the office bridge at interpreter exit can crash after the work
# is done; leave without it.
os._exit(0)
