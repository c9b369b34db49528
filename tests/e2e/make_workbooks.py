#!/usr/bin/python3
"""Writes the end-to-end test's workbooks and prints what they hold, as JSON.

Each workbook has two sheets with text, numbers and a formula in the default
font (Calibri 11), and blank cells inside the used area: some plain, one with
a font of its own, which a change must leave alone as well.

Usage: make_workbooks.py PATH...
"""
import json
import sys

from openpyxl import Workbook
from openpyxl.styles import Font


def fill(workbook, seed):
    first = workbook.active
    first.title = "Prices"
    first["A1"] = "Item"
    first["B1"] = "Price"
    first["A2"] = f"Pencil {seed}"
    first["B2"] = 0.5 + seed
    # A3 and B3 stay blank inside the used area.
    first["A4"] = "Total"
    first["B4"] = "=SUM(B2:B3)"
    first["C2"].font = Font(name="DejaVu Serif", size=9, bold=True)  # blank, with a font of its own
    first["D4"] = "x"  # so that C2 lies inside the used area

    second = workbook.create_sheet("Notes")
    second["B2"] = "Checked by"
    second["D2"] = 42 * seed
    second["C4"] = "last line"
    # A1 to D4 is the used area; everything else in it is blank.

    blank_fonts = {("Prices", "C2"): ("DejaVu Serif", 9)}
    return blank_fonts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    manifest = []
    for seed, path in enumerate(sys.argv[1:], start=1):
        workbook = Workbook()
        blank_fonts = fill(workbook, seed)
        workbook.save(path)
        manifest.append({"path": path,
                         "blankFonts": [{"sheet": s, "cell": c, "font": f, "size": z}
                                        for (s, c), (f, z) in blank_fonts.items()]})
    json.dump(manifest, sys.stdout)


if __name__ == "__main__":
    main()
