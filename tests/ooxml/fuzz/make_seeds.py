#!/usr/bin/env python3
"""Writes small seed inputs for the fuzzers: OUT/package (whole packages),
OUT/parts (worksheet, styles, shared strings and workbook split at NUL bytes)
and OUT/xlsb (a binary workbook's part after the byte fuzz_xlsb picks it by,
from the native tests' binary workbooks).

    make_seeds.py OUT
"""
import io
import os
import subprocess
import sys
import tempfile
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def sheet(rows, before="", after=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="{MAIN}" xmlns:r="{REL}">'
            f'{before}<sheetData>{rows}</sheetData>{after}</worksheet>')


def styles(fonts, xfs, numfmts="", dxfs=""):
    nf = f"<numFmts>{numfmts}</numFmts>" if numfmts else ""
    dx = f"<dxfs>{dxfs}</dxfs>" if dxfs else ""
    return (f'<styleSheet xmlns="{MAIN}">{nf}<fonts count="1">{fonts}</fonts>'
            f'<cellXfs count="1">{xfs}</cellXfs>{dx}</styleSheet>')


def strings(*items):
    body = "".join(f"<si>{i}</si>" for i in items)
    return f'<sst xmlns="{MAIN}" count="{len(items)}" uniqueCount="{len(items)}">{body}</sst>'


def workbook(names, active=0):
    sheets = "".join(f'<sheet name="{n}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i, n in enumerate(names))
    return (f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><bookViews><workbookView activeTab="{active}"/>'
            f'</bookViews><sheets>{sheets}</sheets></workbook>')


FONT = '<font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font>'
XF = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
PLAIN_STYLES = styles(FONT, XF)
RICH = '<r><rPr><b/><sz val="10"/><rFont val="Arial"/></rPr><t>bold</t></r><r><t xml:space="preserve"> rest</t></r>'

# (name, sheets, styles, shared strings or None)
BOOKS = [
    ("numbers", [sheet('<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>0</v></c></row>')], PLAIN_STYLES, None),
    ("strings", [sheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
                       '<row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c></row>')],
     PLAIN_STYLES, strings("<t>plain</t>", RICH)),
    ("formats", [sheet('<row r="1"><c r="A1" s="1"><v>5</v></c><c r="B1" s="2" t="str"><f>A1</f><v></v></c>'
                       '<c r="C1" t="b"><v>1</v></c><c r="D1" t="e"><v>#N/A</v></c></row>',
                       '<sheetViews><sheetView showZeros="0" workbookViewId="0"/></sheetViews>')],
     styles(FONT, XF + '<xf numFmtId="164" fontId="0"/><xf numFmtId="49" fontId="0" quotePrefix="1"/>',
            '<numFmt numFmtId="164" formatCode="0;-0;;@"/>'), None),
    ("conditional", [sheet('<row r="1"><c r="A1"><v>3</v></c></row>', "",
                           '<conditionalFormatting sqref="A1"><cfRule type="cellIs" dxfId="0" priority="1" '
                           'operator="equal"><formula>3</formula></cfRule></conditionalFormatting>')],
     styles(FONT, XF, "", '<dxf><numFmt numFmtId="165" formatCode=";;;"/></dxf>'), None),
    ("protected", [sheet('<row r="1"><c r="A1"><v>1</v></c></row>', "",
                         '<sheetProtection sheet="1"/>')], PLAIN_STYLES, None),
    ("two-sheets", [sheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'),
                    sheet('<row r="3"><c r="C3" t="s"><v>0</v></c><c r="D3"><f>1+1</f></c></row>')],
     PLAIN_STYLES, strings(RICH)),
]


def package(sheets, style, sst, stored):
    out = io.BytesIO()
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    names = [f"Sheet{i + 1}" for i in range(len(sheets))]
    rels = "".join(f'<Relationship Id="rId{i + 1}" Type="{REL}/worksheet" Target="worksheets/sheet{i + 1}.xml"/>'
                   for i in range(len(sheets)))
    rels += f'<Relationship Id="rIdS" Type="{REL}/styles" Target="styles.xml"/>'
    if sst is not None:
        rels += f'<Relationship Id="rIdT" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
    with zipfile.ZipFile(out, "w", method) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
                                  f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", workbook(names, len(sheets) - 1))
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG}">{rels}</Relationships>')
        for i, s in enumerate(sheets):
            z.writestr(f"xl/worksheets/sheet{i + 1}.xml", s)
        z.writestr("xl/styles.xml", style)
        if sst is not None:
            z.writestr("xl/sharedStrings.xml", sst)
    return out.getvalue()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    for kind in ("package", "parts"):
        os.makedirs(os.path.join(root, kind), exist_ok=True)
    for name, sheets, style, sst in BOOKS:
        for stored in (False, True):
            path = os.path.join(root, "package", f"{name}{'-stored' if stored else ''}.xlsx")
            with open(path, "wb") as f:
                f.write(package(sheets, style, sst, stored))
        parts = [sheets[0], style] + ([sst] if sst is not None else [])
        with open(os.path.join(root, "parts", name), "wb") as f:
            f.write(b"\0".join(p.encode() for p in parts))
    xlsb_seeds(os.path.join(root, "xlsb"))


def xlsb_seeds(folder):
    """Each distinct part of the tests' binary workbooks, after its byte."""
    os.makedirs(folder, exist_ok=True)
    which = {"xl/styles.bin": 1, "xl/sharedStrings.bin": 2, "xl/workbook.bin": 3}
    made = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "native", "make_xlsb_workbooks.py")
    seen = set()
    with tempfile.TemporaryDirectory() as books:
        subprocess.run([sys.executable, made, books], stdout=subprocess.DEVNULL, check=True)
        for book in sorted(os.listdir(books)):
            if not book.endswith(".xlsb"):
                continue
            with zipfile.ZipFile(os.path.join(books, book)) as z:
                for member in z.namelist():
                    if not member.endswith(".bin"):
                        continue
                    seed = bytes([which.get(member, 0)]) + z.read(member)
                    if seed in seen:
                        continue
                    seen.add(seed)
                    with open(os.path.join(folder, "%s-%s" % (book[:-5], member.replace("/", "_"))), "wb") as f:
                        f.write(seed)


if __name__ == "__main__":
    main()
