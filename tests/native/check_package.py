#!/usr/bin/python3
"""Compares a workbook the native engine wrote with its original, member by
member, and reads the new fonts back with openpyxl.

Usage: check_package.py NAME SIZE COLOR|- ORIGINAL OUTPUT [ORIGINAL OUTPUT]...
Output: {OUTPUT: {"problems": [text, ...], "cells": {sheet: [cell, ...]}, "members": [name, ...]}}
"cells" are the cells whose style index changed, "members" the members whose
bytes changed. Problems: a member other than the styles, a changed worksheet or
the shared strings whose raw (compressed) bytes or entry fields differ; member
names or order changed; Zip64 records the original had not; a changed worksheet
that differs from its original by more than the s attributes of cells; an XML
part that is not well-formed or whose root element or namespaces changed; an
output openpyxl cannot open or whose changed cells lack the new font.
"""
import json
import posixpath
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile

RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
DOC_REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

CELL_START = re.compile(rb"<(?:[A-Za-z_][\w.-]*:)?c\b[^>]*>")
STYLE_ATTR = re.compile(rb"""\s+s\s*=\s*(?:"[^"]*"|'[^']*')""")
REF_ATTR = re.compile(rb"""\sr\s*=\s*["']([A-Z]+[0-9]+)["']""")
NAMESPACES = re.compile(rb"""\sxmlns(?::[\w.-]+)?\s*=\s*(?:"[^"]*"|'[^']*')""")
ROOT_START = re.compile(rb"<(?![?!])[^>]*>")


def relations(z, part):
    folder, name = posixpath.split(part)
    try:
        root = ET.fromstring(z.read(posixpath.join(folder, "_rels", name + ".rels")))
    except KeyError:
        return {}
    found = {}
    for rel in root.iter(RELS + "Relationship"):
        if rel.get("TargetMode") == "External":
            continue
        target = rel.get("Target")
        full = target.lstrip("/") if target.startswith("/") else posixpath.normpath(posixpath.join(folder, target))
        found[rel.get("Id")] = (rel.get("Type").rsplit("/", 1)[-1], full)
    return found


def editable_parts(z):
    """The parts the edit may change, found through the relationships:
    styles, shared strings and worksheets (worksheet part -> sheet name)."""
    top = [t for kind, t in relations(z, "").values() if kind == "officeDocument"][0]
    rels = relations(z, top)
    sheets = {}
    for sheet in ET.fromstring(z.read(top)).iter(MAIN + "sheet"):
        kind, target = rels[sheet.get(DOC_REL + "id")]
        if kind == "worksheet":
            sheets[target] = sheet.get("name")
    others = {t for kind, t in rels.values() if kind in ("styles", "sharedStrings")}
    return sheets, others


def raw_entry(path, info):
    """The member's local header and compressed bytes as stored."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        rest = f.read(name_length + extra_length)
        return header[4:] + rest, f.read(info.compress_size)


def has_zip64(path, infos):
    with open(path, "rb") as f:
        data = f.read()
    if b"PK\x06\x06" in data[-(1 << 16) - 98:]:
        return True
    for info in infos:
        extra = info.extra
        while len(extra) >= 4:
            kind, size = struct.unpack("<HH", extra[:4])
            if kind == 1:
                return True
            extra = extra[4 + size:]
    return False


def without_cell_styles(data):
    return CELL_START.sub(lambda m: STYLE_ATTR.sub(b"", m.group(0)), data)


def style_indexes(data):
    found = {}
    for tag in CELL_START.finditer(data):
        ref = REF_ATTR.search(tag.group(0))
        style = STYLE_ATTR.search(tag.group(0))
        if ref:
            found[ref.group(1).decode()] = style.group(0).split(b"=")[1].strip(b" \"'") if style else b"0"
    return found


def root_of(data):
    start = ROOT_START.search(data)
    root = ET.fromstring(data)
    return root.tag, sorted(NAMESPACES.findall(start.group(0))) if start else []


def check(name, size, color, original, output):
    problems, cells, members = [], {}, []
    with zipfile.ZipFile(original) as a, zipfile.ZipFile(output) as b:
        old, new = a.infolist(), b.infolist()
        if [i.filename for i in old] != [i.filename for i in new]:
            problems.append("members or their order changed: %s -> %s" % ([i.filename for i in old],
                                                                          [i.filename for i in new]))
        if has_zip64(output, new) and not has_zip64(original, old):
            problems.append("Zip64 records that the original had not")
        sheets, others = editable_parts(a)
        fields = ("compress_type", "CRC", "compress_size", "file_size", "date_time", "flag_bits", "extra",
                  "external_attr", "internal_attr", "create_system", "create_version", "extract_version", "comment")
        by_name = {i.filename: i for i in new}
        for info in old:
            other = by_name.get(info.filename)
            if other is None:
                continue
            same_raw = raw_entry(original, info) == raw_entry(output, other)
            same_fields = all(getattr(info, f) == getattr(other, f) for f in fields)
            if same_raw and same_fields:
                continue
            members.append(info.filename)
            if info.filename not in sheets and info.filename not in others:
                problems.append("%s: not copied as it was (raw bytes %s, entry fields %s)" % (
                    info.filename, "same" if same_raw else "differ", "same" if same_fields else "differ"))
                continue
            before, after = a.read(info.filename), b.read(other.filename)
            if info.filename in sheets:
                if without_cell_styles(after) != without_cell_styles(before):
                    problems.append("%s: differs from its original in more than cell style indexes" % info.filename)
                old_styles, new_styles = style_indexes(before), style_indexes(after)
                cells[sheets[info.filename]] = sorted(ref for ref in new_styles
                                                      if new_styles[ref] != old_styles.get(ref))
        for info in new:
            if not info.filename.endswith((".xml", ".rels", ".vml")):
                continue
            try:
                after = root_of(b.read(info.filename))
            except ET.ParseError as e:
                problems.append("%s: not well-formed: %s" % (info.filename, e))
                continue
            if info.filename in {i.filename for i in old}:
                before = root_of(a.read(info.filename))
                if before != after:
                    problems.append("%s: root element or namespaces changed: %s -> %s" % (info.filename, before,
                                                                                          after))
    try:
        import openpyxl
        wb = openpyxl.load_workbook(output, keep_vba=output.lower().endswith((".xlsm", ".xltm")))
        for sheet, refs in cells.items():
            for ref in refs:
                font = wb[sheet][ref].font
                got_color = font.color.rgb[-6:].upper() if font.color is not None and font.color.type == "rgb" \
                    else None
                if font.name != name or abs(float(font.sz) - size) > 0.01 or (color and got_color != color):
                    problems.append("openpyxl reads %s!%s as %s %s %s" % (sheet, ref, font.name, font.sz, got_color))
    except Exception as e:
        problems.append("openpyxl cannot open it: %s: %s" % (type(e).__name__, e))
    return {"problems": problems, "cells": cells, "members": members}


def main():
    name, size, color = sys.argv[1], float(sys.argv[2]), sys.argv[3].upper().lstrip("#")
    color = None if color == "-" else color
    pairs = sys.argv[4:]
    result = {}
    for original, output in zip(pairs[0::2], pairs[1::2]):
        try:
            result[output] = check(name, size, color, original, output)
        except Exception as e:
            result[output] = {"problems": ["could not be checked: %s: %s" % (type(e).__name__, e)], "cells": {},
                              "members": []}
    json.dump(result, sys.stdout, indent=1)


main()
