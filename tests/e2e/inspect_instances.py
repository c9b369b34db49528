#!/usr/bin/python3
"""Reports the office instances started under a cache folder, as JSON.

For each soffice.bin process of this user whose profile lies below the folder:
its pid, its pipe, and for each open spreadsheet its URL, whether it is
modified and visible, and every cell of each sheet's used area (from A1) with
its type, displayed text and font.

Usage: inspect_instances.py FOLDER [--pids-only]
"""
import json
import os
import sys

import uno
from com.sun.star.uno import Exception as UnoException


def profile_prefix(folder):
    # The office gets its profile as a file URL; compare in that form, so that
    # folders with spaces or non-ASCII names match too.
    url = uno.systemPathToFileUrl(os.path.realpath(folder))
    return "-env:UserInstallation=" + url.rstrip("/") + "/"


def office_processes(folder):
    uid = os.getuid()
    prefix = profile_prefix(folder)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat(f"/proc/{entry}").st_uid != uid:
                continue
            with open(f"/proc/{entry}/comm", "rb") as f:
                if f.read().strip() != b"soffice.bin":
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue  # ended while we looked
        if not any(a.startswith(prefix) for a in args):
            continue
        pipe = None
        for a in args:
            if a.startswith("--accept=pipe,name="):
                pipe = a[len("--accept=pipe,name="):].split(";")[0]
        yield int(entry), pipe


def cell_type(cell):
    # com.sun.star.table.CellContentType: EMPTY, VALUE, TEXT or FORMULA.
    return cell.getType().value


def inspect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    documents = []
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        doc = components.nextElement()
        if not hasattr(doc, "getSheets"):
            continue
        controller = doc.getCurrentController()
        visible = False
        if controller is not None:
            visible = bool(controller.getFrame().getContainerWindow().isVisible())
        sheets = []
        for sheet in doc.getSheets():
            cursor = sheet.createCursor()
            cursor.gotoEndOfUsedArea(False)
            end = cursor.getRangeAddress()
            cells = []
            for row in range(end.EndRow + 1):
                for col in range(end.EndColumn + 1):
                    cell = sheet.getCellByPosition(col, row)
                    cells.append({"row": row + 1, "column": col + 1, "type": cell_type(cell),
                                  "text": cell.getString(), "font": cell.CharFontName,
                                  "size": cell.CharHeight, "color": cell.CharColor})
            sheets.append({"name": sheet.getName(), "cells": cells})
        documents.append({"url": doc.getURL(), "path": uno.fileUrlToSystemPath(doc.getURL()) if doc.getURL() else "",
                          "modified": bool(doc.isModified()), "visible": visible, "sheets": sheets})
    return documents


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    pids_only = "--pids-only" in sys.argv[2:]
    report = []
    for pid, pipe in office_processes(folder):
        item = {"pid": pid, "pipe": pipe, "documents": []}
        if pipe and not pids_only:
            try:
                item["documents"] = inspect(pipe)
            except UnoException as e:
                # An instance that is starting, ending or busy is still reported, with why it was not read.
                item["error"] = f"{type(e).__name__}: {e.Message}"
        report.append(item)
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
    # Tearing down the office bridge at interpreter exit can crash after the
    # work is done; leave without it.
    sys.stdout.flush()
    os._exit(0)
