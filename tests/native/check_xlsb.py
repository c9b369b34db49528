#!/usr/bin/python3
"""Checks a native edit of a binary workbook against its original, as
make_xlsb_workbooks.py describes it, and prints the problems as a JSON list.

Usage: check_xlsb.py MANIFEST NAME ORIGINAL EDITED
The edit sets the font "Liberation Serif", 14 points, colour FF0000.
"""
import json
import struct
import sys
import zipfile

import xlsb_book

NAME, SIZE, COLOR = "Liberation Serif", 14.0, "FF0000"


def raw_members(path):
    """{name: local header and compressed bytes}, and the names in order."""
    data = open(path, "rb").read()
    out, order = {}, []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
            out[info.filename] = data[at:at + 30 + name_length + extra_length + info.compress_size]
            order.append(info.filename)
    return out, order


def part(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name)


def main():
    manifest_path, name, original, edited = sys.argv[1:5]
    entry = json.load(open(manifest_path))[name]
    problems = []
    before, before_order = raw_members(original)
    after, after_order = raw_members(edited)
    if before_order != after_order:
        problems.append("members differ: %s / %s" % (before_order, after_order))

    styles_before = xlsb_book.read_styles(part(original, "xl/styles.bin"))
    styles = xlsb_book.read_styles(part(edited, "xl/styles.bin"))
    fonts, xfs = styles["fonts"], styles["xfs"]
    if styles["font_count"] != len(fonts) or styles["xf_count"] != len(xfs):
        problems.append("counts %s/%s for %d fonts and %d cell formats" % (styles["font_count"], styles["xf_count"],
                                                                          len(fonts), len(xfs)))
    if fonts[:len(styles_before["fonts"])] != styles_before["fonts"] or \
            xfs[:len(styles_before["xfs"])] != styles_before["xfs"]:
        problems.append("fonts or cell formats of the original changed")

    def edited_font(old, new, where):
        want = dict(old, name=NAME, size=SIZE, color=COLOR, scheme=0)
        if new != want:
            problems.append("%s: font %s, expected %s" % (where, new, want))

    has_strings = "xl/sharedStrings.bin" in before
    sst_before = xlsb_book.read_sst(part(original, "xl/sharedStrings.bin")) if has_strings else None
    sst = xlsb_book.read_sst(part(edited, "xl/sharedStrings.bin")) if has_strings else None
    copies = {}  # original string -> copy
    changed_parts = {"xl/styles.bin"}
    sheet_parts = xlsb_book.read_sheet_parts(part(original, "xl/workbook.bin"))
    for sheet in entry["shown"]:
        member = sheet_parts[sheet]
        old_bytes, new_bytes = part(original, member), part(edited, member)
        old_cells, new_cells = xlsb_book.read_cells(old_bytes), xlsb_book.read_cells(new_bytes)
        if len(old_bytes) != len(new_bytes):
            problems.append("%s: %d bytes, was %d" % (member, len(new_bytes), len(old_bytes)))
            continue
        allowed = set()
        for ref, shown in entry["shown"][sheet].items():
            old, new = old_cells[ref], new_cells[ref]
            where = "%s!%s" % (sheet, ref)
            if not shown:
                if new["style"] != old["style"]:
                    problems.append("%s changed, but shows nothing" % where)
                continue
            changed_parts.add(member)
            allowed.update(range(old["style_at"], old["style_at"] + 3))
            old_xf, new_xf = styles_before["xfs"][old["style"]], xfs[new["style"]]
            edited_font(styles_before["fonts"][old_xf["font"]], fonts[new_xf["font"]], where)
            a, b = bytes.fromhex(old_xf["body"]), bytes.fromhex(new_xf["body"])
            if a[:4] + a[6:14] != b[:4] + b[6:14]:
                problems.append("%s: its cell format differs in more than the font" % where)
            for at, font_before, font_after in zip(old.get("run_at", []), old.get("runs", []), new.get("runs", [])):
                allowed.update(range(at, at + 2))
                edited_font(styles_before["fonts"][font_before], fonts[font_after], where + " run")
            if "isst" in old and old["isst"] != new["isst"]:
                allowed.update(range(old["isst_at"], old["isst_at"] + 4))
                copies[old["isst"]] = new["isst"]
        differing = [i for i in range(len(old_bytes)) if old_bytes[i] != new_bytes[i]]
        if set(differing) - allowed:
            problems.append("%s differs outside the style indexes of changed cells at %s"
                            % (member, sorted(set(differing) - allowed)[:5]))
    strings = entry.get("strings")
    if strings:
        changed_parts.add("xl/sharedStrings.bin")
        items, old_items = sst["items"], sst_before["items"]
        if len(items) != len(old_items) + strings["copies"] or sst["unique"] != len(items):
            problems.append("%d strings (unique count %s), expected %d" % (len(items), sst["unique"],
                                                                           len(old_items) + strings["copies"]))
        for i in strings["kept"]:
            if items[i]["fonts"] != old_items[i]["fonts"]:
                problems.append("string %d changed" % i)
        for i in strings["edited"]:
            for a, b in zip(old_items[i]["fonts"], items[i]["fonts"]):
                edited_font(styles_before["fonts"][a], fonts[b], "string %d run" % i)
        for original_index, copy in copies.items():
            if copy < len(old_items) or items[copy]["text"] != old_items[original_index]["text"]:
                problems.append("string %d moved to %d, which is no copy of it" % (original_index, copy))
                continue
            for a, b in zip(old_items[original_index]["fonts"], items[copy]["fonts"]):
                edited_font(styles_before["fonts"][a], fonts[b], "copy of string %d run" % original_index)
        if len(copies) != strings["copies"]:
            problems.append("%d strings copied, expected %d" % (len(copies), strings["copies"]))
    for member in before_order:
        if member not in changed_parts and before.get(member) != after.get(member):
            problems.append("%s is not its original compressed bytes" % member)

    adds = entry.get("adds")
    if adds is not None:
        added = [len(fonts) - len(styles_before["fonts"]), len(xfs) - len(styles_before["xfs"])]
        if added != adds:
            problems.append("%d fonts and %d cell formats added, expected %d and %d" % tuple(added + adds))
    json.dump(problems, sys.stdout)


if __name__ == "__main__":
    main()
