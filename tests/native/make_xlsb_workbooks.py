#!/usr/bin/python3
"""Writes the binary workbooks (.xlsb) of the native engine's tests into
FOLDER, each also as an .xlsx where the formats are compared, and prints, as
JSON, what each is for.

Usage: make_xlsb_workbooks.py FOLDER

Output: {name: {"expect": "changed"|"unchanged"|"failed"|"undecidable"|"notnative",
 "scope": "workbook"|"active", "why": text the failure or verdict names,
 "shown": {sheet: {cell: bool}}, "strings": {"copies": N, "edited": [i],
 "kept": [i]}, "twin": xlsx name or null, "adds": [fonts, cell formats] the
 edit (Liberation Serif, 14 points, FF0000) adds, or null}}.
"""
import json
import os
import sys

import xlsb_book

FONTS = [{"name": "Calibri", "size": 11, "color": None, "scheme": True},
         {"name": "DejaVu Serif", "size": 9, "color": "0000FF"},
         {"name": "Liberation Sans", "size": 10, "color": "00A000", "bold": True}]
# Formats with empty sections: all hidden, zero hidden, text hidden.
FMTS = {164: ";;;", 165: "0;-0;;@", 166: "0.0;-0.0;0.0;"}
XFS = [{"font": 0}, {"font": 0, "fmt": 164}, {"font": 1, "fmt": 165}, {"font": 1}, {"font": 2, "fmt": 164, "prefix": 1},
       {"font": 2, "fmt": 166}]
IMAGE = bytes(range(256)) * 8
CHART = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<c:chartSpace xmlns:c="http://schemas.'
         b'openxmlformats.org/drawingml/2006/chart"><c:chart/></c:chartSpace>')


def book(sheets, sst=None, active=0, dxfs=None, extra=None, fonts=None, xfs=None):
    return {"fonts": fonts or FONTS, "fmts": FMTS, "xfs": xfs or XFS, "dxfs": dxfs or [], "sst": sst, "sheets": sheets,
            "active": active, "extra": extra or []}


def column(cells):
    """[(kind, style, value, shown)] down column A -> rows, shown"""
    rows, shown = {}, {}
    for i, (kind, style, value, show) in enumerate(cells):
        rows[i] = {0: (kind, style, value)}
        shown["A%d" % (i + 1)] = show
    return rows, shown


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    out = {}

    def put(name, b, expect, scope="workbook", shown=None, why=None, strings=None, twin=False, stored=(), adds=None,
            askable=True):
        xlsb_book.write(os.path.join(folder, name + ".xlsb"), b, stored)
        if twin:
            xlsb_book.write_xlsx(os.path.join(folder, name + ".xlsx"), b)
        out[name] = {"expect": expect, "scope": scope, "shown": shown or {}, "why": why, "strings": strings,
                     "twin": name + ".xlsx" if twin else None, "adds": adds, "askable": askable}

    kinds, kinds_shown = column([
        ("st", 0, "text", True), ("blank", 3, None, False), ("rk", 0, 42, True), ("real", 3, 3.5, True),
        ("bool", 0, 1, True), ("error", 0, 0x2A, True), ("st", 0, "", False), ("rk", 1, 5, False),
        ("rk", 2, 0, False), ("rk", 2, 7, True), ("st", 1, "abc", False), ("st", 4, "abc", False),
        ("isst", 0, 0, True), ("isst", 0, 1, False), ("fnum", 0, 3.0, True), ("fstring", 0, "abc", True),
        ("fstring", 0, "", False), ("fbool", 0, 1, True), ("ferror", 0, 0x07, True),
        ("rstring", 0, ("rich text", [(0, 1), (4, 2)]), True), ("real", 0, 0.0, True), ("real", 5, 0.0, True),
        ("st", 5, "gone", False), ("rk", 3, -12, True)])
    zeros, zeros_shown = column([("rk", 0, 0, False), ("rk", 0, 1, True), ("real", 3, 0.0, False),
                                 ("st", 0, "0", True)])
    hidden, hidden_shown = column([("st", 3, "in a hidden sheet", True)])
    kinds_book = book([{"name": "Kinds", "rows": kinds}, {"name": "Zeros", "rows": zeros, "zeros": False},
                       {"name": "Hidden sheet", "rows": hidden, "state": "hidden"}],
                      sst=[("plain", []), ("", [])],
                      extra=[("xl/charts/chart1.xml", CHART, "application/vnd.openxmlformats-officedocument."
                              "drawingml.chart+xml"), ("xl/media/image1.png", IMAGE, "image/png")])
    every = {"Kinds": kinds_shown, "Zeros": zeros_shown, "Hidden sheet": hidden_shown}
    put("kinds", kinds_book, "changed", shown=every, twin=True, stored=("xl/media/image1.png",))

    # Shared strings with runs: 0 used by a changed and an unchanged cell (a
    # copy), 1 by changed cells only (edited where it is), 2 by an unchanged
    # cell only (kept); under the active scope the other sheet's use of 1 is
    # an unchanged one.
    sst = [("shared rich", [(0, 1), (7, 2)]), ("only changed", [(0, 2), (5, 1)]), ("unchanged only", [(0, 1)]),
           ("plain", [])]
    first, first_shown = column([("isst", 0, 0, True), ("isst", 1, 0, False), ("isst", 3, 1, True),
                                 ("isst", 1, 2, False), ("isst", 0, 3, True)])
    other, other_shown = column([("isst", 0, 1, True)])
    rich = book([{"name": "Rich", "rows": first}, {"name": "Other", "rows": other}], sst=sst)
    put("rich", rich, "changed", shown={"Rich": first_shown, "Other": other_shown},
        strings={"copies": 1, "edited": [1], "kept": [0, 2, 3]}, twin=True)
    put("rich_active", rich, "changed", scope="active", shown={"Rich": first_shown, "Other": {"A1": False}},
        strings={"copies": 2, "edited": [], "kept": [0, 1, 2, 3]})

    # The active tab is the second sheet.
    one, _ = column([("st", 0, "first", True)])
    two, two_shown = column([("st", 0, "second", True), ("rk", 1, 3, False)])
    tabs = book([{"name": "First", "rows": one}, {"name": "Second sheet", "rows": two}], active=1)
    put("active", tabs, "changed", scope="active", shown={"First": {"A1": False}, "Second sheet": two_shown},
        twin=True)

    locked, _ = column([("st", 0, "locked", True)])
    put("protected", book([{"name": "Locked", "rows": locked, "protected": True}]), "failed",
        why='The sheet "Locked" is protected')
    blank, blank_shown = column([("blank", 0, None, False), ("rk", 1, 4, False)])
    put("protected_blank", book([{"name": "Locked", "rows": blank, "protected": True}]), "unchanged",
        shown={"Locked": blank_shown})

    meta, _ = column([("st", 0, "a", True), ("meta", 0, 1.0, True)])
    put("picture", book([{"name": "Pictures", "rows": meta}]), "undecidable",
        why="Pictures!A2: a picture or other rich value in the cell", twin=True)
    cf, _ = column([("rk", 0, 1, True), ("rk", 0, 2, True)])
    put("conditional", book([{"name": "Cf", "rows": cf, "cf": [((1, 0), 0)]}], dxfs=[True]), "undecidable",
        why="Cf!A2: a conditional format that can change what the cell shows", twin=True)
    cf_shown = {"A1": True, "A2": True}
    put("conditional_bold", book([{"name": "Cf", "rows": cf, "cf": [((1, 0), 0)]}], dxfs=[False]), "changed",
        shown={"Cf": cf_shown}, twin=True)

    # Conditional formats that cannot change what shows, and bars and icons
    # that leave numbers only their bar or icon: numbers, text, a zero, a
    # number its own format hides.
    values = [("rk", 0, 5, True), ("st", 0, "text", True), ("real", 3, 0.0, True), ("rk", 1, 7, False)]
    hidden_values = [(kind, style, value, show and kind == "st") for kind, style, value, show in values]
    whole = (0, 0, len(values) - 1, 0)
    cf_cases = [
        ("cf_color_scale", [{"type": "colorScale"}], [], values, None),
        ("cf_data_bar", [{"type": "dataBar"}], [], values, None),
        ("cf_icon_set", [{"type": "iconSet"}], [], values, None),
        ("cf_data_bar_alone", [{"type": "dataBar", "show": False}], [], hidden_values, None),
        ("cf_icon_set_alone", [{"type": "iconSet", "show": False}], [], hidden_values, None),
        # A number format that shows every value only matters where the
        # cell's own hides it.
        ("cf_shows_every_value", [0], ["0.00"], values[:3], None),
        ("cf_reveals_hidden", [0], ["0.00"], values,
         "Cf!A4: a conditional format that can show what the cell's format hides"),
        ("cf_number_format_hides", [0], ["0;-0;;@"], values,
         "Cf!A1: a conditional format that can change what the cell shows"),
        ("cf_stop_before_icons", [{"type": "expression", "dxf": 0, "stop": True},
                                  {"type": "iconSet", "show": False}], [False], values,
         "Cf!A1: a number under an icon set or data bar that hides values, and a rule that may stop it"),
    ]
    for name, rules, dxfs, cells, why in cf_cases:
        rows, shown = column(cells)
        area = (0, 0, len(cells) - 1, 0)
        b = book([{"name": "Cf", "rows": rows, "cf": [(area, rule) for rule in rules]}], dxfs=dxfs)
        if why:
            # The office reads no conditional formats from an .xlsb: what an
            # icon set a rule may stop hides is not asked of it.
            put(name, b, "undecidable", why=why, twin=True, askable="icon set" not in why)
        else:
            put(name, b, "changed", shown={"Cf": shown}, twin=True)
    # The same with rich shared strings, so that every sheet is decided
    # before any is written.
    rows, shown = column(hidden_values + [("isst", 0, 0, True)])
    put("cf_icon_set_alone_rich", book([{"name": "Cf", "rows": rows, "cf": [(whole, {"type": "iconSet", "show": False})]}],
                                      sst=[("rich", [(0, 1), (2, 2)])]),
        "changed", shown={"Cf": shown}, strings={"copies": 0, "edited": [0], "kept": []}, twin=True)

    # A font and cell format that already say what the edit writes are
    # reused when their bytes differ only where the look does not: reserved
    # and unused bits, the colour's valid bit and alpha. Family, character
    # set and weight count.
    edited = {"name": "Liberation Serif", "size": 14, "color": "FF0000"}
    quirks = {"reserved": 1, "unused": 9, "valid_rgb": False, "alpha": 0}
    reuse_cases = [
        ("reuse_same_meaning", dict(edited, **quirks), {"reserved": 0x3FF}, [0, 0]),
        ("reuse_family_differs", dict(edited, family=1), {}, [1, 1]),
        ("reuse_charset_differs", dict(edited, charset=1), {}, [1, 1]),
        ("reuse_bold_differs", dict(edited, bold=True), {}, [1, 1]),
    ]
    for name, font, xf, adds in reuse_cases:
        rows, shown = column([("st", 0, "plain", True), ("rk", 1, 3, True), ("rstring", 0, ("ab", [(0, 0)]), True)])
        b = book([{"name": "Reuse", "rows": rows}], fonts=[FONTS[0], font],
                 xfs=[{"font": 0}, {"font": 1, **xf}])
        put(name, b, "changed", shown={"Reuse": shown}, adds=adds)
    # Every cell has the edit's font already (a cell format on it, a run on
    # it): nothing to change, nothing written.
    rows, shown = column([("rk", 1, 3, True), ("rstring", 1, ("ab", [(0, 1)]), True), ("isst", 1, 0, True)])
    put("already_edited", book([{"name": "Done", "rows": rows}], fonts=[FONTS[0], dict(edited, **quirks)],
                               xfs=[{"font": 0}, {"font": 1}], sst=[("cd", [(0, 1)])]),
        "unchanged", shown={"Done": shown})

    # Damaged records: the native edit does not take the file.
    bad_cases = {
        "bad_isst": ([("isst", 0, 9, True)], [("x", [])], "names the shared string 9"),
        "bad_xf": ([("st", 60, "x", True)], None, "names the cell format 60"),
        "bad_run_font": ([("rstring", 0, ("ab", [(0, 77)]), True)], None, "names the font 77"),
    }
    for name, (cells, strings, why) in bad_cases.items():
        rows, _ = column(cells)
        put(name, book([{"name": "Bad", "rows": rows}], sst=strings), "notnative", why=why)
    good = book([{"name": "Bad", "rows": column([("st", 0, "x", True)])[0]}])
    path = os.path.join(folder, "bad_truncated.xlsb")
    members = xlsb_book.members(good)
    sheet = dict(members)["xl/worksheets/sheet1.bin"]
    for name, data, why in [("bad_truncated", sheet[:-1], "ends inside a record"),
                            ("bad_size", sheet + b"\x01\xff\xff\xff\xff\x01", "record size longer than four bytes"),
                            ("bad_type", sheet + b"\xff\xff\x01\x00", "record type longer than two bytes")]:
        import zipfile
        with zipfile.ZipFile(os.path.join(folder, name + ".xlsb"), "w", zipfile.ZIP_DEFLATED) as z:
            for member, body in members:
                z.writestr(zipfile.ZipInfo(member, (2021, 1, 1, 0, 0, 0)),
                           data if member == "xl/worksheets/sheet1.bin" else body, zipfile.ZIP_DEFLATED)
        out[name] = {"expect": "notnative", "scope": "workbook", "shown": {}, "why": why, "strings": None,
                     "twin": None}
    json.dump(out, sys.stdout, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
