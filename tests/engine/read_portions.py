#!/usr/bin/python3
"""Reads the text portions of cells through the office, as the cell's text
enumerates them (paragraphs, then their portions), with each portion's font.

Usage:
  read_portions.py --session SESSION PATH   a workbook open in a running office
                                            (the back-end starts each instance in
                                            a session of its own)
  read_portions.py --file PATH              a stored workbook, in an office of our own
Input on stdin: {"sheet": ["A1", ...], ...}
Output: {"sheet": {"A1": [{"text": ..., "name": ..., "size": ..., "color": "RRGGBB" or null,
         "bold": bool}, ...]}}, and "active": the name of the active sheet.
"""
import json
import os
import sys

import uno

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "batch"))
from office_session import office_pipe, open_document  # noqa: E402


def portions(cell):
    result = []
    paragraphs = cell.getText().createEnumeration()
    while paragraphs.hasMoreElements():
        parts = paragraphs.nextElement().createEnumeration()
        while parts.hasMoreElements():
            part = parts.nextElement()
            if part.TextPortionType != "Text" or part.getString() == "":
                continue
            result.append({"text": part.getString(), "name": part.CharFontName, "size": float(part.CharHeight),
                           "color": None if part.CharColor == -1 else "%06X" % (part.CharColor & 0xFFFFFF),
                           "bold": part.CharWeight > 100.0})
    return result


def read(doc, wanted):
    result = {}
    for sheet, cells in wanted.items():
        s = doc.Sheets.getByName(sheet)
        result[sheet] = {cell: portions(s.getCellRangeByName(cell)) for cell in cells}
    controller = doc.getCurrentController()
    result["active"] = controller.getActiveSheet().getName() if controller else None
    return result


def main():
    mode, path = sys.argv[1], sys.argv[-1]
    wanted = json.load(sys.stdin)
    if mode == "--session":
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        pipe = office_pipe(int(sys.argv[2]))
        context = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        result = read(open_document(desktop, path), wanted)
    else:
        from batch_office import Office
        with Office() as office:
            doc = office.load(path)
            try:
                result = read(doc, wanted)
            finally:
                doc.close(True)
    json.dump(result, sys.stdout)


main()
# Tearing down the office bridge at interpreter exit can crash after the work is done.
sys.stdout.flush()
os._exit(0)
