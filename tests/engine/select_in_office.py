#!/usr/bin/python3
"""Makes a selection in a workbook of a running office, as the user would.

The office is found by the session its launcher started (the back-end starts
each instance in its own session); we connect to its private pipe as a second
client and select through the document's controller.

Usage: select_in_office.py SESSION PATH SHEET (RANGE... | shape)
  RANGE   an area such as B2:C3; several are marked in the order given
  shape   a rectangle added to the sheet's draw page, then selected
Prints the implementation name of the selection the controller then reports.
"""
import os
import sys

import uno

from office_session import office_pipe, open_document


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    session, path, sheet_name, specs = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve(f"uno:pipe,name={office_pipe(session)};urp;StarOffice.ComponentContext")
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    doc = open_document(desktop, path)
    sheet = doc.getSheets().getByName(sheet_name)
    controller = doc.getCurrentController()
    controller.setActiveSheet(sheet)

    if specs == ["shape"]:
        shape = doc.createInstance("com.sun.star.drawing.RectangleShape")
        size = uno.createUnoStruct("com.sun.star.awt.Size")
        size.Width, size.Height = 3000, 2000
        shape.setSize(size)
        sheet.getDrawPage().add(shape)
        target = shape
    elif len(specs) == 1:
        target = sheet.getCellRangeByName(specs[0])
    else:
        target = doc.createInstance("com.sun.star.sheet.SheetCellRanges")
        for spec in specs:
            target.addRangeAddress(sheet.getCellRangeByName(spec).getRangeAddress(), False)
    if not controller.select(target):
        sys.exit(f"the controller refused the selection {specs}")
    print(controller.getSelection().getImplementationName())


if __name__ == "__main__":
    main()
    # Tearing down the office bridge at interpreter exit can crash after the
    # work is done; leave without it.
    sys.stdout.flush()
    os._exit(0)
