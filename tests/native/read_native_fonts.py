#!/usr/bin/python3
"""Reads the font of every cell of workbooks, independently of the program
under test, with openpyxl or with an office of its own.

Usage: read_native_fonts.py openpyxl|office PATH...
Output: {PATH: {"sheets": {sheet: {cell: FONT}}} or {"error": text}} where FONT is
{"name", "size", "color" ("RRGGBB", "theme:N" or null), "bold", "italic",
 "underline", "strike", "runs": [FONT, ...] (text with runs of its own only)}.
Every cell of each sheet's used area that holds a value or a format is read.
"""
import json
import os
import sys
import xml.etree.ElementTree as ET
import zipfile

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
DOC_REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(65 + rest) + name
    return name


def openpyxl_color(color):
    if color is None:
        return None
    if color.type == "rgb" and isinstance(color.rgb, str):
        return color.rgb[-6:].upper()
    if color.type == "theme":
        return "theme:%d" % color.theme
    return None


def run_font(rpr):
    """A run's own attributes, from the part's XML (openpyxl 3.0 keeps no runs)."""
    font = {"name": None, "size": None, "color": None, "bold": False, "italic": False, "underline": False,
            "strike": False}
    if rpr is None:
        return font
    for child in rpr:
        tag = child.tag.replace(MAIN, "")
        val = child.get("val")
        if tag == "rFont":
            font["name"] = val
        elif tag == "sz":
            font["size"] = float(val)
        elif tag == "color":
            font["color"] = val[-6:].upper() if child.get("rgb") is None and val else (
                child.get("rgb")[-6:].upper() if child.get("rgb") else
                ("theme:%s" % child.get("theme") if child.get("theme") is not None else None))
        elif tag in ("b", "i", "strike"):
            font[{"b": "bold", "i": "italic", "strike": "strike"}[tag]] = val not in ("0", "false")
        elif tag == "u":
            font["underline"] = val != "none"
    return font


def package_runs(path):
    """sheet name -> cell -> runs, for cells whose text has runs."""
    result = {}
    with zipfile.ZipFile(path) as z:
        def rels(part):
            folder, name = os.path.split(part)
            try:
                root = ET.fromstring(z.read(os.path.join(folder, "_rels", name + ".rels")))
            except KeyError:
                return {}
            out = {}
            for rel in root.iter(RELS + "Relationship"):
                target = rel.get("Target")
                full = target.lstrip("/") if target.startswith("/") else os.path.normpath(
                    os.path.join(folder, target))
                out[rel.get("Id")] = (rel.get("Type").rsplit("/", 1)[-1], full)
            return out
        top = [t for kind, t in rels("").values() if kind == "officeDocument"][0]
        book_rels = rels(top)
        strings = []
        for kind, target in book_rels.values():
            if kind == "sharedStrings":
                for si in ET.fromstring(z.read(target)).iter(MAIN + "si"):
                    runs = si.findall(MAIN + "r")
                    strings.append([run_font(r.find(MAIN + "rPr")) for r in runs] if runs else None)
        for sheet in ET.fromstring(z.read(top)).iter(MAIN + "sheet"):
            kind, target = book_rels[sheet.get(DOC_REL + "id")]
            cells = {}
            for _, c in ET.iterparse(io_of(z.read(target))):
                if c.tag != MAIN + "c":
                    continue
                runs = None
                if c.get("t") == "s":
                    v = c.find(MAIN + "v")
                    if v is not None and v.text:
                        runs = strings[int(v.text)]
                elif c.get("t") == "inlineStr":
                    found = c.findall(MAIN + "is/" + MAIN + "r")
                    runs = [run_font(r.find(MAIN + "rPr")) for r in found] if found else None
                if runs:
                    cells[c.get("r")] = runs
            result[sheet.get("name")] = cells
    return result


def io_of(data):
    import io
    return io.BytesIO(data)


def from_openpyxl(path):
    import openpyxl
    from openpyxl.cell.cell import MergedCell
    wb = openpyxl.load_workbook(path, keep_vba=path.lower().endswith((".xlsm", ".xltm")))
    runs = package_runs(path)
    sheets = {}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for cell in row:
                if isinstance(cell, MergedCell) or (cell.value is None and not cell.has_style):
                    continue
                f = cell.font
                font = {"name": f.name, "size": float(f.sz) if f.sz is not None else None,
                        "color": openpyxl_color(f.color), "bold": bool(f.b), "italic": bool(f.i),
                        "underline": bool(f.u) and f.u != "none", "strike": bool(f.strike)}
                if cell.coordinate in runs.get(ws.title, {}):
                    font["runs"] = runs[ws.title][cell.coordinate]
                cells[cell.coordinate] = font
        sheets[ws.title] = cells
    return sheets


FONT_PROPERTIES = ("CharFontName", "CharHeight", "CharColor", "CharWeight", "CharPosture", "CharUnderline",
                   "CharStrikeout")


def office_font(props):
    # One call for all attributes: the office is reached through a pipe.
    name, height, color, weight, posture, underline, strike = props.getPropertyValues(FONT_PROPERTIES)
    return {"name": name, "size": float(height), "color": None if color == -1 else "%06X" % (color & 0xFFFFFF),
            "bold": weight > 100.0, "italic": posture.value != "NONE", "underline": underline != 0,
            "strike": strike != 0}


def from_office(office, path):
    doc = office.load(path)
    try:
        sheets = {}
        for index in range(doc.Sheets.Count):
            sheet = doc.Sheets.getByIndex(index)
            cursor = sheet.createCursor()
            cursor.gotoEndOfUsedArea(False)
            end = cursor.RangeAddress
            cells = {}
            # Cells of one format share one reading: far fewer calls than one per cell.
            area = sheet.getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow)
            ranges = area.getCellFormatRanges()
            for i in range(ranges.Count):
                part = ranges.getByIndex(i)
                font = office_font(part)
                a = part.RangeAddress
                for r in range(a.StartRow, a.EndRow + 1):
                    for c in range(a.StartColumn, a.EndColumn + 1):
                        cells[column_name(c) + str(r + 1)] = dict(font)
            # Text with attributes of its own (edit attributes, formatted text).
            rich = area.queryContentCells(256 | 512).getCells().createEnumeration()
            while rich.hasMoreElements():
                cell = rich.nextElement()
                portions = []
                paragraphs = cell.Text.createEnumeration()
                while paragraphs.hasMoreElements():
                    parts = paragraphs.nextElement().createEnumeration()
                    while parts.hasMoreElements():
                        portions.append(office_font(parts.nextElement()))
                a = cell.CellAddress
                ref = column_name(a.Column) + str(a.Row + 1)
                # One portion in the cell's own font is plain text.
                if len(portions) > 1 or (portions and {k: v for k, v in cells[ref].items() if k != "runs"}
                                         != portions[0]):
                    cells[ref]["runs"] = portions
            sheets[sheet.Name] = cells
        return sheets
    finally:
        doc.close(True)


def main():
    reader, paths = sys.argv[1], sys.argv[2:]
    result = {}
    if reader == "openpyxl":
        for path in paths:
            try:
                result[path] = {"sheets": from_openpyxl(path)}
            except Exception as e:  # a file openpyxl cannot open is the finding
                result[path] = {"error": "%s: %s" % (type(e).__name__, e)}
    else:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "batch"))
        from batch_office import Office
        with Office() as office:
            for path in paths:
                try:
                    result[path] = {"sheets": from_office(office, path)}
                except Exception as e:
                    result[path] = {"error": "%s: %s" % (type(e).__name__, e)}
    json.dump(result, sys.stdout)
    sys.stdout.flush()


main()
# Tearing down the office bridge at interpreter exit can crash after the work
# is done; leave without it.
os._exit(0)
