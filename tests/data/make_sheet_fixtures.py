#!/usr/bin/python3
"""Writes the committed workbooks of tests/data (run it again after changing it).

richtext.xlsx is written here by hand, as another program writes rich text:
shared strings with runs (one of them used by several cells), an inline
string with a bold run, a string that is a single run, and a rich cell hidden
by the number format ";;;". richtext.xls and richtext.ods are the office's
conversions of it.

display.xlsx is written by hand too: zeros a sheet's view hides and numbers
under an icon set that hides values.

second-active.xlsx, .xls and .ods have three sheets and open on the second:
an office with a window makes them (a hidden or headless document has no view,
and its store marks no active sheet). The office runs under an X server of
its own (Xvfb) with a profile of its own; both are ended by their pid.

Usage: make_sheet_fixtures.py [FOLDER]   (default: the folder of this script)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

import uno
from com.sun.star.beans import PropertyValue

SOFFICE = "/usr/lib/libreoffice/program/soffice"
OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def run(text, font=None, size=None, color=None, bold=False):
    """One <r> of a rich string; without a font it takes the cell's."""
    if font is None:
        return '<r><t xml:space="preserve">%s</t></r>' % text
    props = "<b/>" if bold else ""
    props += '<sz val="%g"/>' % size
    if color:
        props += '<color rgb="FF%s"/>' % color
    props += '<rFont val="%s"/><family val="2"/>' % font
    return '<r><rPr>%s</rPr><t xml:space="preserve">%s</t></r>' % (props, text)


# Shared strings: 0 "mixed RUN tail" with RUN in mono 20 red, 1 entirely one
# run of serif 8, 2 plain, 3 a rich string on the second sheet.
SHARED = [
    run("mixed ") + run("RUN", "DejaVu Sans Mono", 20, "FF0000") + run(" tail"),
    run("all one run", "DejaVu Serif", 8),
    '<t>plain</t>',
    run("other ") + run("sheet", "DejaVu Serif", 16, "0000FF", bold=True),
]
INLINE_BOLD = run("inline ") + run("bold mono", "DejaVu Sans Mono", 11, bold=True)

# Sheet "Rich": A1, A2 and B1 share string 0; A3 is string 1; A4 the inline
# string; A5 string 0 under ";;;" (style 1); A6 plain text; A7 plain text under
# ";;;"; C8 string 1. The office shows A5's text whatever its number format (it
# shows text with runs as it is) but not A7's.
RICH_ROWS = [
    (1, [("A1", "s", 0), ("B1", "s", 0)]),
    (2, [("A2", "s", 0)]),
    (3, [("A3", "s", 1)]),
    (4, [("A4", "inline", INLINE_BOLD)]),
    (5, [("A5", "s", 0, 1)]),
    (6, [("A6", "s", 2)]),
    (7, [("A7", "s", 2, 1)]),
    (8, [("C8", "s", 1)]),
]
OTHER_ROWS = [
    (1, [("A1", "s", 3)]),
    (2, [("B2", "s", 2)]),
]


def sheet_xml(rows):
    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="%s"><sheetData>' % MAIN_NS]
    for number, cells in rows:
        out.append('<row r="%d">' % number)
        for cell in cells:
            ref, kind, value = cell[:3]
            style = ' s="%d"' % cell[3] if len(cell) > 3 else ""
            if kind == "s":
                out.append('<c r="%s" t="s"%s><v>%d</v></c>' % (ref, style, value))
            else:
                out.append('<c r="%s" t="inlineStr"%s><is>%s</is></c>' % (ref, style, value))
        out.append("</row>")
    out.append("</sheetData></worksheet>")
    return "".join(out)


def richtext_xlsx(path):
    files = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/worksheets/sheet2.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/xl/styles.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '</Types>',
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="%s"><Relationship Id="rId1" '
            'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>' % PKG_REL_NS,
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<workbook xmlns="%s" xmlns:r="%s"><bookViews><workbookView activeTab="0"/></bookViews><sheets>'
            '<sheet name="Rich" sheetId="1" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId2"/>'
            '</sheets></workbook>' % (MAIN_NS, REL_NS),
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
            '<Relationship Id="rId2" Type="%s/worksheet" Target="worksheets/sheet2.xml"/>'
            '<Relationship Id="rId3" Type="%s/sharedStrings" Target="sharedStrings.xml"/>'
            '<Relationship Id="rId4" Type="%s/styles" Target="styles.xml"/>'
            '</Relationships>' % (PKG_REL_NS, REL_NS, REL_NS, REL_NS, REL_NS),
        "xl/styles.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<styleSheet xmlns="%s"><numFmts count="1"><numFmt numFmtId="164" formatCode=";;;"/></numFmts>'
            '<fonts count="1"><font><sz val="11"/><name val="Liberation Sans"/><family val="2"/></font></fonts>'
            '<fills count="2"><fill><patternFill patternType="none"/></fill>'
            '<fill><patternFill patternType="gray125"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
            '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            '</styleSheet>' % MAIN_NS,
        "xl/sharedStrings.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
            % (MAIN_NS, 10, len(SHARED), "".join("<si>%s</si>" % s for s in SHARED)),
        "xl/worksheets/sheet1.xml": sheet_xml(RICH_ROWS),
        "xl/worksheets/sheet2.xml": sheet_xml(OTHER_ROWS),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)


def display_xlsx(path):
    """Two sheets whose cells show less than they hold: "Shows" (the active
    one) has an icon set that hides its numbers over C1:C2; "Hides" hides zeros
    in its view, which the office's text of a cell does not apply."""
    content = lambda sheets: (  # noqa: E731
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        + "".join('<Override PartName="/xl/worksheets/sheet%d.xml" '
                  'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' % n
                  for n in sheets)
        + '<Override PartName="/xl/styles.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
    sheet = lambda views, rows, tail="": (  # noqa: E731
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<worksheet xmlns="%s">%s<sheetData>%s</sheetData>%s</worksheet>' % (MAIN_NS, views, rows, tail))
    files = {
        "[Content_Types].xml": content((1, 2)),
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="%s"><Relationship Id="rId1" '
            'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>' % PKG_REL_NS,
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<workbook xmlns="%s" xmlns:r="%s"><bookViews><workbookView activeTab="0"/></bookViews><sheets>'
            '<sheet name="Shows" sheetId="1" r:id="rId1"/><sheet name="Hides" sheetId="2" r:id="rId2"/>'
            '</sheets></workbook>' % (MAIN_NS, REL_NS),
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
            '<Relationship Id="rId2" Type="%s/worksheet" Target="worksheets/sheet2.xml"/>'
            '<Relationship Id="rId3" Type="%s/styles" Target="styles.xml"/>'
            '</Relationships>' % (PKG_REL_NS, REL_NS, REL_NS, REL_NS),
        "xl/styles.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<styleSheet xmlns="%s">'
            '<fonts count="1"><font><sz val="11"/><name val="Liberation Sans"/><family val="2"/></font></fonts>'
            '<fills count="2"><fill><patternFill patternType="none"/></fill>'
            '<fill><patternFill patternType="gray125"/></fill></fills>'
            '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            '<xf numFmtId="9" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
            '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            '</styleSheet>' % MAIN_NS,
        # A1 0, A2 "zero" shown; C1 3 under the icon set, C2 text beside it.
        "xl/worksheets/sheet1.xml": sheet(
            '<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>',
            '<row r="1"><c r="A1"><v>0</v></c><c r="C1"><v>3</v></c></row>'
            '<row r="2"><c r="A2" t="inlineStr"><is><t>zero</t></is></c>'
            '<c r="C2" t="inlineStr"><is><t>label</t></is></c></row>',
            '<conditionalFormatting sqref="C1:C2"><cfRule type="iconSet" priority="1"><iconSet showValue="0">'
            '<cfvo type="percent" val="0"/><cfvo type="percent" val="33"/><cfvo type="percent" val="67"/>'
            '</iconSet></cfRule></conditionalFormatting>'),
        # A1 0, A2 5, A3 a formula giving 0, A4 0 %, A5 FALSE, A6 the text "0".
        "xl/worksheets/sheet2.xml": sheet(
            '<sheetViews><sheetView showZeros="0" workbookViewId="0"/></sheetViews>',
            '<row r="1"><c r="A1"><v>0</v></c></row><row r="2"><c r="A2"><v>5</v></c></row>'
            '<row r="3"><c r="A3"><f>A2-5</f><v>0</v></c></row><row r="4"><c r="A4" s="1"><v>0</v></c></row>'
            '<row r="5"><c r="A5" t="b"><v>0</v></c></row>'
            '<row r="6"><c r="A6" t="inlineStr"><is><t>0</t></is></c></row>'),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), text, zipfile.ZIP_DEFLATED)


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


class WindowedOffice:
    """An office with a window, on an X server of its own."""

    def __enter__(self):
        self.xvfb = None
        self.process = None
        self.profile = tempfile.mkdtemp(prefix="fontvane-fixtures-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                                      "1280x1024x24"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        pipe = "fontvane-fixtures-%d" % os.getpid()
        self.process = subprocess.Popen(
            [SOFFICE, "--norestore", "--nologo", "--nodefault", "--nolockcheck",
             "-env:UserInstallation=" + uno.systemPathToFileUrl(self.profile),
             "--accept=pipe,name=%s;urp;" % pipe],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.time() + 60
        while True:
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.time() > deadline or self.process.poll() is not None:
                    raise
                time.sleep(0.1)
        self.desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)

    def __exit__(self, *exc):
        for child in (self.process, self.xvfb):
            if child is None:
                continue
            if child is self.process:
                try:
                    self.desktop.terminate()
                    child.wait(10)
                except Exception:
                    pass
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, path=None):
        url = uno.systemPathToFileUrl(path) if path else "private:factory/scalc"
        doc = self.desktop.loadComponentFromURL(url, "_blank", 0, (prop("Hidden", False),))
        window = doc.CurrentController.Frame.ContainerWindow
        if not window.isVisible():
            raise RuntimeError("the office shows no window: is the X server there?")
        return doc

    def store(self, doc, name, filter_name):
        doc.storeToURL(uno.systemPathToFileUrl(os.path.join(OUT, name)),
                       (prop("FilterName", filter_name), prop("Overwrite", True)))


FORMATS = (("xls", "MS Excel 97"), ("ods", "calc8"))


def main():
    os.makedirs(OUT, exist_ok=True)
    richtext_xlsx(os.path.join(OUT, "richtext.xlsx"))
    display_xlsx(os.path.join(OUT, "display.xlsx"))
    with WindowedOffice() as office:
        doc = office.open(os.path.join(OUT, "richtext.xlsx"))
        for suffix, filter_name in FORMATS:
            office.store(doc, "richtext." + suffix, filter_name)
        doc.close(True)

        doc = office.open()
        sheets = doc.Sheets
        sheets.getByIndex(0).Name = "One"
        sheets.insertNewByName("Two", 1)
        sheets.insertNewByName("Three", 2)
        for index, name in enumerate(("One", "Two", "Three")):
            sheet = sheets.getByName(name)
            sheet.getCellRangeByName("A1").String = name.lower()
            sheet.getCellRangeByName("B2").Value = index + 1
        doc.CurrentController.setActiveSheet(sheets.getByName("Two"))
        for suffix, filter_name in (("xlsx", "Calc MS Excel 2007 XML"),) + FORMATS:
            office.store(doc, "second-active." + suffix, filter_name)
        doc.close(True)


main()
# Tearing down the office bridge at interpreter exit can crash after the work is done.
sys.stdout.flush()
os._exit(0)
