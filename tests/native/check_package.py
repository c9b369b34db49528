#!/usr/bin/python3
"""Compares a workbook the native engine wrote with its original, member by
member, and reads the new fonts back with openpyxl.

Usage: check_package.py NAME SIZE COLOR|- ORIGINAL OUTPUT [ORIGINAL OUTPUT]...
Output: {OUTPUT: {"problems": [text, ...], "cells": {sheet: [cell, ...]}, "members": [name, ...]}}
"cells" are the cells whose style index changed, "members" the members whose
bytes changed. Problems: a member other than the styles, a changed worksheet or
the shared strings whose stored (compressed) bytes or any field of its local
header or central directory record differ, save what libzip's raw copy
changes: flag bit 3 may be cleared, the CRC and sizes of its data descriptor
then being in the local header and the descriptor gone, and flag bit 11 (UTF-8
name) may be cleared for a name in ASCII; member names or order changed; Zip64 records the original had not; a changed worksheet that differs from its original by more than the s attributes of cells; an XML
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


DESCRIPTOR_FLAG = 0x0008
UTF8_NAME_FLAG = 0x0800
LOCAL = struct.Struct("<4sHHHHHIIIHH")
CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")
END = struct.Struct("<4sHHHHIIH")
LOCAL_FIELDS = ("extract_version", "flag_bits", "compress_type", "time", "date", "CRC", "compress_size",
                "file_size")
CENTRAL_FIELDS = ("create_version", "extract_version", "flag_bits", "compress_type", "time", "date", "CRC",
                  "compress_size", "file_size", "disk_start", "internal_attr", "external_attr", "name", "extra",
                  "comment")


def zip64_values(extra, wanted):
    """The values of the Zip64 extra field (id 1) in place of those of wanted that are 0xFFFFFFFF."""
    while len(extra) >= 4:
        kind, size = struct.unpack("<HH", extra[:4])
        if kind == 1:
            body, values = extra[4:4 + size], []
            for value in wanted:
                if value == 0xFFFFFFFF and len(body) >= 8:
                    values.append(struct.unpack("<Q", body[:8])[0])
                    body = body[8:]
                else:
                    values.append(value)
            return values
        extra = extra[4 + size:]
    return list(wanted)


def zip_entries(path):
    """Every member's central directory record, local header and stored bytes,
    read from the file itself in the central directory's order: [{"central":
    {...}, "local": {...}, "data": bytes}], and the archive's comment. With flag bit 3 the local
    header's CRC and sizes are those of the data descriptor after the data."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.rfind(b"PK\x05\x06")
    _, _, _, _, count, _, directory, comment_length = END.unpack_from(data, end)
    comment = data[end + END.size:end + END.size + comment_length]
    locator = data.rfind(b"PK\x06\x07", 0, end)
    if locator >= 0 and (count == 0xFFFF or directory == 0xFFFFFFFF):
        record = struct.unpack_from("<Q", data, locator + 8)[0]
        count = struct.unpack_from("<Q", data, record + 32)[0]
        directory = struct.unpack_from("<Q", data, record + 48)[0]
    entries, at = [], directory
    for _ in range(count):
        (signature, made, needed, flags, method, time, date, crc, csize, usize, name_length, extra_length,
         comment_length, disk, internal, external, offset) = CENTRAL.unpack_from(data, at)
        if signature != b"PK\x01\x02":
            raise ValueError("central directory record %d is damaged" % len(entries))
        name = data[at + CENTRAL.size:at + CENTRAL.size + name_length]
        extra = data[at + CENTRAL.size + name_length:at + CENTRAL.size + name_length + extra_length]
        member_comment = data[at + CENTRAL.size + name_length + extra_length:
                              at + CENTRAL.size + name_length + extra_length + comment_length]
        at += CENTRAL.size + name_length + extra_length + comment_length
        usize, csize, offset = zip64_values(extra, (usize, csize, offset))
        central = dict(zip(CENTRAL_FIELDS, (made, needed, flags, method, time, date, crc, csize, usize, disk,
                                            internal, external, name, extra, member_comment)))

        (signature, needed, flags, method, time, date, crc, lcsize, lusize, name_length,
         extra_length) = LOCAL.unpack_from(data, offset)
        if signature != b"PK\x03\x04":
            raise ValueError("the local header of %s is missing" % name)
        body = offset + LOCAL.size + name_length + extra_length
        local_name = data[offset + LOCAL.size:offset + LOCAL.size + name_length]
        local_extra = data[offset + LOCAL.size + name_length:body]
        lusize, lcsize = zip64_values(local_extra, (lusize, lcsize))
        if flags & DESCRIPTOR_FLAG:
            at_descriptor = body + csize
            if data[at_descriptor:at_descriptor + 4] == b"PK\x07\x08":
                at_descriptor += 4
            wide = zip64_values(local_extra, (0xFFFFFFFF,)) != [0xFFFFFFFF]
            crc, lcsize, lusize = struct.unpack_from("<IQQ" if wide else "<III", data, at_descriptor)
        local = dict(zip(LOCAL_FIELDS, (needed, flags, method, time, date, crc, lcsize, lusize)))
        local.update(name=local_name, extra=local_extra)
        entries.append({"central": central, "local": local, "data": data[body:body + csize]})
    return entries, comment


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


def entry_differences(old, new):
    """The fields of a member's local header and central directory record that
    differ, and whether its stored bytes do. The known differences of libzip's
    raw copy are allowed: flag bit 3 (a data descriptor after the data) may be
    gone, its CRC and sizes then being in the local header; and flag bit 11
    (the name is UTF-8) may be gone from a name in ASCII, which reads the same
    either way. Where the local header lies is no field of the member: it
    moves as members before it change."""
    differing = []
    allowed = DESCRIPTOR_FLAG
    if all(byte < 0x80 for byte in old["central"]["name"]):
        allowed |= UTF8_NAME_FLAG
    for record in ("local", "central"):
        for field, value in old[record].items():
            other = new[record][field]
            if field == "flag_bits":
                value, other = value & ~allowed, other & ~allowed
            if value != other:
                differing.append("%s %s (%r, now %r)" % (record, field, value, other))
    if old["data"] != new["data"]:
        differing.append("compressed bytes")
    return differing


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


def added_styles(a, b):
    """For an original without a styles part: the part the edit added (its
    relationship and content type besides), or None."""
    top = [t for kind, t in relations(a, "").values() if kind == "officeDocument"][0]
    if any(kind == "styles" for kind, _ in relations(a, top).values()):
        return None
    added = [t for kind, t in relations(b, top).values() if kind == "styles"]
    return added[0] if added else None


def without_one(after, before, element):
    """Whether after is before with one element matching the pattern added."""
    return any(after[:m.start()] + after[m.end():] == before for m in re.finditer(element, after))


def root_of(data):
    start = ROOT_START.search(data)
    root = ET.fromstring(data)
    return root.tag, sorted(NAMESPACES.findall(start.group(0))) if start else []


def check(name, size, color, original, output):
    problems, cells, members = [], {}, []
    with zipfile.ZipFile(original) as a, zipfile.ZipFile(output) as b:
        old, new = a.infolist(), b.infolist()
        # A package without a styles part gains one after its members, with
        # its relationship from the workbook part and its content type.
        styles = added_styles(a, b)
        added = [styles] if styles else []
        if styles:
            top = [t for kind, t in relations(a, "").values() if kind == "officeDocument"][0]
            folder, part = posixpath.split(top)
            rels = posixpath.join(folder, "_rels", part + ".rels")
            if not without_one(b.read(rels), a.read(rels), rb"<Relationship [^>]*/styles\"[^>]*/>"):
                problems.append("%s: changed beyond the styles part's relationship" % rels)
            if not without_one(b.read("[Content_Types].xml"), a.read("[Content_Types].xml"),
                               rb'<Override PartName="/%s" [^>]*/>' % re.escape(styles.encode())):
                problems.append("[Content_Types].xml: changed beyond the styles part's content type")
        if [i.filename for i in old] + added != [i.filename for i in new]:
            problems.append("members or their order changed: %s -> %s" % ([i.filename for i in old],
                                                                          [i.filename for i in new]))
        if has_zip64(output, new) and not has_zip64(original, old):
            problems.append("Zip64 records that the original had not")
        sheets, others = editable_parts(a)
        if styles:
            others |= {rels, "[Content_Types].xml"}
        old_entries, old_comment = zip_entries(original)
        new_entries, new_comment = zip_entries(output)
        old_entries = dict(zip([i.filename for i in old], old_entries))
        new_entries = dict(zip([i.filename for i in new], new_entries))
        if old_comment != new_comment:
            problems.append("the archive's comment changed")
        by_name = {i.filename: i for i in new}
        old_strings = new_strings = None
        for info in old:
            other = by_name.get(info.filename)
            if other is None or info.filename not in old_entries or info.filename not in new_entries:
                continue
            differing = entry_differences(old_entries[info.filename], new_entries[info.filename])
            if not differing:
                continue
            members.append(info.filename)
            if info.filename not in sheets and info.filename not in others:
                problems.append("%s: not copied as it was: %s differ" % (info.filename, ", ".join(differing)))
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
