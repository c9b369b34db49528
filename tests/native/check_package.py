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


CELL = re.compile(rb"<(?:[A-Za-z_][\w.-]*:)?c\b[^>]*?(?:/>|>.*?</(?:[A-Za-z_][\w.-]*:)?c>)", re.S)
VALUE = re.compile(rb"<(?:[\w.-]+:)?v>([^<]*)</(?:[\w.-]+:)?v>")
RUN_PROPERTIES = re.compile(rb"<((?:[\w.-]+:)?rPr)\b.*?</\1>|<(?:[\w.-]+:)?rPr\s*/>", re.S)
TYPE_ATTR = re.compile(rb"""\st\s*=\s*["']([^"']*)["']""")


def cells_of(data):
    """ref -> (start tag without its s attribute, s value, the element's body),
    and the part with every cell element reduced to its reference."""
    cells = {}

    def keep(match):
        element = match.group(0)
        tag = CELL_START.match(element).group(0)
        ref = REF_ATTR.search(tag).group(1).decode()
        style = STYLE_ATTR.search(tag)
        value = style.group(0).split(b"=")[1].strip(b" \"'") if style else b"0"
        cells[ref] = (STYLE_ATTR.sub(b"", tag), value, element[len(tag):])
        return b"<c " + ref.encode() + b"/>"
    return cells, CELL.sub(keep, data)


def string_texts(z):
    sheets, others = editable_parts(z)
    for part in others:
        if part.endswith("sharedStrings.xml") or b"<sst" in z.read(part)[:400]:
            root = ET.fromstring(z.read(part))
            return ["".join(t.text or "" for t in si.iter(MAIN + "t")) for si in root.iter(MAIN + "si")]
    return []


def compare_sheet(before, after, old_strings, new_strings):
    """Problems, and the cells whose style index changed. A changed cell may
    differ besides: its shared string may be a copy (same text), and the runs
    of its inline string take the new font."""
    problems = []
    old_cells, old_rest = cells_of(before)
    new_cells, new_rest = cells_of(after)
    if old_rest != new_rest or set(old_cells) != set(new_cells):
        problems.append("differs from its original outside its cells")
    changed = []
    for ref, (tag, style, body) in old_cells.items():
        if ref not in new_cells:
            continue
        new_tag, new_style, new_body = new_cells[ref]
        if new_tag != tag:
            problems.append("cell %s: differs in more than its style index" % ref)
            continue
        if new_style == style:
            if new_body != body:
                problems.append("cell %s: content changed, style index kept" % ref)
            continue
        changed.append(ref)
        if new_body == body:
            continue
        kind = TYPE_ATTR.search(tag)
        kind = kind.group(1) if kind else b"n"
        if kind == b"s":
            old_v, new_v = VALUE.search(body), VALUE.search(new_body)
            same_text = old_v and new_v and old_strings[int(old_v.group(1))] == new_strings[int(new_v.group(1))]
            if not same_text or VALUE.sub(b"", body) != VALUE.sub(b"", new_body):
                problems.append("cell %s: its shared string changed text" % ref)
        elif kind == b"inlineStr":
            if RUN_PROPERTIES.sub(b"", body) != RUN_PROPERTIES.sub(b"", new_body):
                problems.append("cell %s: its inline string changed more than run fonts" % ref)
        else:
            problems.append("cell %s: content changed" % ref)
    return problems, sorted(changed)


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
        old_strings = new_strings = None
        for info in old:
            other = by_name.get(info.filename)
            if other is None:
                continue
            old_header, old_data = raw_entry(original, info)
            new_header, new_data = raw_entry(output, other)
            differing = [f for f in fields if getattr(info, f) != getattr(other, f)]
            if old_header != new_header:
                differing.append("local header")
            if old_data != new_data:
                differing.append("compressed bytes")
            if not differing:
                continue
            members.append(info.filename)
            if info.filename not in sheets and info.filename not in others:
                problems.append("%s: not copied as it was: %s differ" % (info.filename, ", ".join(
                    "%s (%r, now %r)" % (f, getattr(info, f), getattr(other, f)) if f in fields else f
                    for f in differing)))
                continue
            before, after = a.read(info.filename), b.read(other.filename)
            if info.filename in sheets:
                if old_strings is None:
                    old_strings, new_strings = string_texts(a), string_texts(b)
                found, changed = compare_sheet(before, after, old_strings, new_strings)
                problems += ["%s: %s" % (info.filename, p) for p in found]
                cells[sheets[info.filename]] = changed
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
