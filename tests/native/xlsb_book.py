#!/usr/bin/python3
"""Binary workbooks (.xlsb) written and read back from the published record
layout, independently of the program under test, and the same workbook as an
.xlsx for comparing the two formats.

A book is a dict:
  fonts:  [{"name", "size", "color" ("RRGGBB" or None), "bold", "scheme",
            "family" (default 2), "charset" (default 0), ...}] (font_body)
  fmts:   {id: code}
  xfs:    [{"font", "fmt", "prefix", "reserved"}]  cell formats
  dxfs:   [bool or code]                        True: sets the number format 164, a code:
                                                sets that code, False: bold only
  sst:    [(text, [(ich, font), ...])]          shared strings with their runs
  sheets: [{"name", "state" (""/"hidden"), "rows": {row: {col: CELL}},
            "protected", "zeros" (shown, default True), "cf": [(ref, RULE)],
            "chart": bool}]
  active: tab
  extra:  [(name, bytes, content type)]
CELL is (kind, style, value): kind blank, rk, real, error, bool, st, isst,
fstring, fnum, fbool, ferror, rstring (value (text, runs)), meta (a number
with a value-metadata record before it).
A conditional format's ref is (row, col) or (first row, first col, last row,
last col); RULE is a dxf index (an expression rule naming it) or a dict:
{"type": "expression"|"colorScale"|"dataBar"|"iconSet", "dxf", "show" (the
value beside a bar or icon, default True), "stop" (stop if true)}.
"""
import struct
import zipfile

T_ROW, T_BLANK, T_RK, T_ERROR, T_BOOL, T_REAL, T_ST, T_ISST = 0, 1, 2, 3, 4, 5, 6, 7
T_FSTRING, T_FNUM, T_FBOOL, T_FERROR = 8, 9, 10, 11
T_SSTITEM, T_FONT, T_FMT, T_FILL, T_BORDER, T_XF, T_STYLE, T_VALUEMETA, T_RSTRING = 19, 43, 44, 45, 46, 47, 48, 50, 62
CELL_TYPES = {T_BLANK, T_RK, T_ERROR, T_BOOL, T_REAL, T_ST, T_ISST, T_FSTRING, T_FNUM, T_FBOOL, T_FERROR, T_RSTRING}
KINDS = {"blank": T_BLANK, "rk": T_RK, "real": T_REAL, "error": T_ERROR, "bool": T_BOOL, "st": T_ST, "isst": T_ISST,
         "fstring": T_FSTRING, "fnum": T_FNUM, "fbool": T_FBOOL, "ferror": T_FERROR, "rstring": T_RSTRING,
         "meta": T_REAL}


def varint(value, most):
    out = bytearray()
    for _ in range(most):
        low = value & 0x7F
        value >>= 7
        if not value:
            out.append(low)
            return bytes(out)
        out.append(low | 0x80)
    raise ValueError("too large")


def rec(kind, body=b""):
    return varint(kind, 2) + varint(len(body), 4) + body


def wide(text):
    data = text.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def rich(text, runs):
    if runs:
        return bytes([1]) + wide(text) + struct.pack("<I", len(runs)) + b"".join(
            struct.pack("<HH", ich, font) for ich, font in runs)
    return bytes([0]) + wide(text)


def color(rgb, valid=True, alpha=0xFF):
    if rgb is None:
        return bytes([0x07, 1, 0, 0, 0, 0, 0, 0])  # theme colour 1 (text)
    return bytes([0x04 | int(valid), 0, 0, 0, int(rgb[0:2], 16), int(rgb[2:4], 16), int(rgb[4:6], 16), alpha])


def font_body(font):
    """A font's optional bytes that do not change its look: "reserved" (grbit
    bit 0), "unused" (the byte after the character set), "valid_rgb" (the
    colour's bit), "alpha"."""
    grbit = 1 if font.get("reserved") else 0
    return (struct.pack("<HHHH", int(round(font["size"] * 20)), grbit, 700 if font.get("bold") else 400, 0)
            + bytes([0, font.get("family", 2), font.get("charset", 0), font.get("unused", 0)])
            + color(font.get("color"), font.get("valid_rgb", True), font.get("alpha", 0xFF))
            + bytes([2 if font.get("scheme") else 0]) + wide(font["name"]))


def xf_body(xf, parent=0):
    """"reserved": bits of the last word's reserved ten."""
    flags = 0x10 << 8  # fLocked
    if xf.get("prefix"):
        flags |= 0x80 << 8
    return struct.pack("<HHHHHBBHH", parent, xf.get("fmt", 0), xf.get("font", 0), 0, 0, 0, 0, flags,
                       xf.get("reserved", 0) << 6)


def styles_part(book):
    out = rec(278)
    out += rec(615, struct.pack("<I", len(book.get("fmts", {}))))
    for ident, code in sorted(book.get("fmts", {}).items()):
        out += rec(T_FMT, struct.pack("<H", ident) + wide(code))
    out += rec(616)
    out += rec(611, struct.pack("<I", len(book["fonts"])))
    for font in book["fonts"]:
        out += rec(T_FONT, font_body(font))
    out += rec(612)
    fill = struct.pack("<I", 0) + color("000000") + color("FFFFFF") + struct.pack("<I", 0) + bytes(40) + bytes(4)
    out += rec(603, struct.pack("<I", 1)) + rec(T_FILL, fill) + rec(604)
    out += rec(613, struct.pack("<I", 1)) + rec(T_BORDER, bytes(1) + (bytes(2) + bytes(8)) * 5) + rec(614)
    out += rec(626, struct.pack("<I", 1)) + rec(T_XF, xf_body({}, 0xFFFF)) + rec(627)
    out += rec(617, struct.pack("<I", len(book["xfs"])))
    for xf in book["xfs"]:
        out += rec(T_XF, xf_body(xf))
    out += rec(618)
    out += rec(619, struct.pack("<I", 1)) + rec(T_STYLE, struct.pack("<IHBB", 0, 1, 0, 0xFF) + wide("Normal"))
    out += rec(620)
    dxfs = book.get("dxfs", [])
    out += rec(505, struct.pack("<I", len(dxfs)))
    for number in dxfs:
        if isinstance(number, str):
            # The format by its code alone.
            code = wide(number)
            props = [struct.pack("<HH", 0x26, 4 + len(code)) + code]
        elif number:
            props = [struct.pack("<HHH", 0x29, 6, 164)]
        else:
            props = [struct.pack("<HHH", 0x19, 6, 700)]
        out += rec(507, struct.pack("<HHH", 0, 0, len(props)) + b"".join(props))
    out += rec(506)
    return out + rec(279)


def cell_record(col, cell):
    kind, style, value = cell
    t = KINDS[kind]
    head = struct.pack("<I", col) + struct.pack("<I", style)[:3] + b"\0"
    if t == T_BLANK:
        return rec(t, head)
    if t == T_RK:
        return rec(t, head + struct.pack("<I", ((int(value) << 2) | 2) & 0xFFFFFFFF))
    if t == T_REAL:
        out = rec(t, head + struct.pack("<d", value))
        return (rec(T_VALUEMETA, struct.pack("<i", 1)) + out) if kind == "meta" else out
    if t in (T_ERROR, T_BOOL):
        return rec(t, head + bytes([value]))
    if t == T_ST:
        return rec(t, head + wide(value))
    if t == T_ISST:
        return rec(t, head + struct.pack("<I", value))
    if t == T_RSTRING:
        return rec(t, head + rich(*value))
    # Formulas: the cached value, flags, then the parsed formula (cce, tokens, cb).
    if t == T_FNUM:
        tokens = b"\x1e" + struct.pack("<H", int(value) - 1) + b"\x1e" + struct.pack("<H", 1) + b"\x03"
        cached = struct.pack("<d", value)
    elif t == T_FSTRING:
        tokens = b"\x17" + struct.pack("<H", len(value)) + value.encode("utf-16-le")
        cached = wide(value)
    elif t == T_FBOOL:
        tokens = b"\x1d" + bytes([value])
        cached = bytes([value])
    else:
        tokens = b"\x1c" + bytes([value])
        cached = bytes([value])
    return rec(t, head + cached + struct.pack("<H", 0) + struct.pack("<I", len(tokens)) + tokens
               + struct.pack("<I", 0))


def sheet_part(sheet, tab, active):
    out = rec(129)
    out += rec(148, struct.pack("<IIII", 0, 200, 0, 50))
    flags = 0x0004 | 0x0008 | 0x0100 | 0x0200
    if sheet.get("zeros", True):
        flags |= 0x0010
    if tab == active:
        flags |= 0x0040
    out += rec(133) + rec(137, struct.pack("<HIIIBBHHHHI", flags, 0, 0, 0, 64, 0, 100, 0, 0, 0, 0)) + rec(138) + rec(134)
    out += rec(145)
    for row in sorted(sheet.get("rows", {})):
        out += rec(T_ROW, struct.pack("<IIHBBBI", row, 0, 300, 0, 0, 0, 0))
        for col in sorted(sheet["rows"][row]):
            out += cell_record(col, sheet["rows"][row][col])
    out += rec(146)
    if sheet.get("protected"):
        out += rec(535, struct.pack("<H", 0) + struct.pack("<I", 1) + struct.pack("<I", 0) * 15)
    for priority, (ref, rule) in enumerate(sheet.get("cf", []), 1):
        first_row, first_col, last_row, last_col = ref if len(ref) == 4 else ref + ref
        out += rec(461, struct.pack("<III", 1, 0, 1) + struct.pack("<IIII", first_row, last_row, first_col, last_col))
        out += cf_rule(cf_rule_of(rule), priority)
        out += rec(462)
    return out + rec(130)


CF_TYPES = {"expression": 2, "colorScale": 3, "dataBar": 4, "iconSet": 6}


def cf_rule_of(rule):
    return {"type": "expression", "dxf": rule} if isinstance(rule, int) else rule


def cfvo(kind, value=0.0):
    # iType, numParam, fSaveGTE, fGTE, cbFmla
    return rec(471, struct.pack("<IdIII", kind, value, 0, 1, 0))


def cf_rule(rule, priority):
    """BrtBeginCFRule .. BrtEndCFRule: iType, iTemplate, dxfId, iPri, iParam,
    two reserved, the flags (fStopTrue the second bit), cbFmla1-3, strParam,
    the formulas; then a bar's, scale's or icon set's records."""
    kind = CF_TYPES[rule["type"]]
    dxf = rule.get("dxf", 0xFFFFFFFF) if kind == 2 else 0xFFFFFFFF
    flags = 0x02 if rule.get("stop") else 0
    formula = b"\x1d\x01" if kind == 2 else b""  # TRUE
    body = struct.pack("<IIIIIII", kind, {2: 2, 3: 3, 4: 4, 6: 5}[kind], dxf, priority, 0, 0, 0)
    body += struct.pack("<H", flags) + struct.pack("<III", len(formula), 0, 0) + struct.pack("<I", 0xFFFFFFFF)
    body += formula
    out = rec(463, body)
    if kind == 3:
        out += rec(469) + cfvo(2) + cfvo(3) + rec(470)
    elif kind == 4:
        out += rec(467, bytes([10, 90, 1 if rule.get("show", True) else 0])) + cfvo(2) + cfvo(3) + rec(468)
    elif kind == 6:
        out += rec(465, struct.pack("<II", 0, 0 if rule.get("show", True) else 1))
        out += cfvo(4, 0.0) + cfvo(4, 33.0) + cfvo(4, 67.0) + rec(466)
    return out + rec(464)


def xlsx_conditional(sheet):
    out = ""
    for priority, (ref, rule) in enumerate(sheet.get("cf", []), 1):
        first_row, first_col, last_row, last_col = ref if len(ref) == 4 else ref + ref
        sqref = column_name(first_col) + str(first_row + 1)
        if (first_row, first_col) != (last_row, last_col):
            sqref += ":" + column_name(last_col) + str(last_row + 1)
        rule = cf_rule_of(rule)
        stop = ' stopIfTrue="1"' if rule.get("stop") else ""
        show = "" if rule.get("show", True) else ' showValue="0"'
        kind = rule["type"]
        if kind == "expression":
            body = '<cfRule type="expression" dxfId="%d" priority="%d"%s><formula>TRUE</formula></cfRule>' % (
                rule["dxf"], priority, stop)
        elif kind == "colorScale":
            body = ('<cfRule type="colorScale" priority="%d"%s><colorScale><cfvo type="min"/><cfvo type="max"/>'
                    '<color rgb="FFF8696B"/><color rgb="FF63BE7B"/></colorScale></cfRule>' % (priority, stop))
        elif kind == "dataBar":
            body = ('<cfRule type="dataBar" priority="%d"%s><dataBar%s><cfvo type="min"/><cfvo type="max"/>'
                    '<color rgb="FF638EC6"/></dataBar></cfRule>' % (priority, stop, show))
        else:
            body = ('<cfRule type="iconSet" priority="%d"%s><iconSet%s><cfvo type="percent" val="0"/>'
                    '<cfvo type="percent" val="33"/><cfvo type="percent" val="67"/></iconSet></cfRule>'
                    % (priority, stop, show))
        out += '<conditionalFormatting sqref="%s">%s</conditionalFormatting>' % (sqref, body)
    return out


def workbook_part(book):
    out = rec(131)
    out += rec(135) + rec(158, struct.pack("<IIIIIIIB", 0, 0, 20000, 10000, 600, 0, book.get("active", 0), 0x38))
    out += rec(136)
    out += rec(143)
    for i, sheet in enumerate(book["sheets"]):
        state = {"": 0, "hidden": 1, "veryHidden": 2}[sheet.get("state", "")]
        out += rec(156, struct.pack("<II", state, i + 1) + wide("rId%d" % (i + 1)) + wide(sheet["name"]))
    out += rec(144)
    return out + rec(132)


def sst_part(book):
    items = book.get("sst", [])
    out = rec(159, struct.pack("<II", len(items), len(items)))
    for text, runs in items:
        out += rec(T_SSTITEM, rich(text, runs))
    return out + rec(160)


def members(book):
    rels = []
    overrides = [("/xl/workbook.bin", "application/vnd.ms-excel.sheet.binary.macroEnabled.main"),
                 ("/xl/styles.bin", "application/vnd.ms-excel.styles")]
    parts = []
    for i, sheet in enumerate(book["sheets"]):
        name = "xl/worksheets/sheet%d.bin" % (i + 1)
        rels.append(("rId%d" % (i + 1), "worksheet", "worksheets/sheet%d.bin" % (i + 1)))
        overrides.append(("/" + name, "application/vnd.ms-excel.worksheet"))
        parts.append((name, sheet_part(sheet, i, book.get("active", 0))))
    n = len(book["sheets"])
    rels.append(("rId%d" % (n + 1), "styles", "styles.bin"))
    if book.get("sst") is not None:
        rels.append(("rId%d" % (n + 2), "sharedStrings", "sharedStrings.bin"))
        overrides.append(("/xl/sharedStrings.bin", "application/vnd.ms-excel.sharedStrings"))
    defaults = {"rels": "application/vnd.openxmlformats-package.relationships+xml", "xml": "application/xml"}
    for name, _, content_type in book.get("extra", []):
        overrides.append(("/" + name, content_type))
    types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             + "".join('<Default Extension="%s" ContentType="%s"/>' % kv for kv in defaults.items())
             + "".join('<Override PartName="%s" ContentType="%s"/>' % kv for kv in overrides) + "</Types>")
    rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    root = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%sofficeDocument" Target="xl/workbook.bin"/></Relationships>' % rel_ns)
    book_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 + "".join('<Relationship Id="%s" Type="%s%s" Target="%s"/>' % (i, rel_ns, t, target)
                           for i, t, target in rels) + "</Relationships>")
    out = [("[Content_Types].xml", types.encode()), ("_rels/.rels", root.encode()),
           ("xl/workbook.bin", workbook_part(book)), ("xl/_rels/workbook.bin.rels", book_rels.encode())]
    out += parts
    out.append(("xl/styles.bin", styles_part(book)))
    if book.get("sst") is not None:
        out.append(("xl/sharedStrings.bin", sst_part(book)))
    out += [(name, data) for name, data, _ in book.get("extra", [])]
    return out


def write(path, book, stored=()):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members(book):
            info = zipfile.ZipInfo(name, (2021, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            z.writestr(info, data)


# --- reading back -------------------------------------------------------------

def records(data):
    """[(type, body offset, body)]"""
    out = []
    at = 0
    while at < len(data):
        kind = 0
        for i in range(2):
            b = data[at]
            at += 1
            kind |= (b & 0x7F) << (7 * i)
            if not b & 0x80:
                break
        size = 0
        for i in range(4):
            b = data[at]
            at += 1
            size |= (b & 0x7F) << (7 * i)
            if not b & 0x80:
                break
        out.append((kind, at, data[at:at + size]))
        at += size
    return out


def read_wide(body, at):
    count = struct.unpack_from("<I", body, at)[0]
    return body[at + 4:at + 4 + 2 * count].decode("utf-16-le"), at + 4 + 2 * count


def read_rich(body, at):
    flags = body[at]
    text, end = read_wide(body, at + 1)
    runs = []
    if flags & 1:
        count = struct.unpack_from("<I", body, end)[0]
        runs = [struct.unpack_from("<HH", body, end + 4 + 4 * i) for i in range(count)]
    return text, runs, [end + 4 + 4 * i + 2 for i in range(len(runs))]


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(65 + rest) + name
    return name


def read_cells(data):
    """{ref: {"type", "style", "style_at" (part offset of the style index),
    "isst" / "runs" / "run_at"}}"""
    cells = {}
    row = 0
    for kind, at, body in records(data):
        if kind == T_ROW:
            row = struct.unpack_from("<I", body, 0)[0]
        elif kind in CELL_TYPES:
            col = struct.unpack_from("<I", body, 0)[0]
            cell = {"type": kind, "style": struct.unpack_from("<I", body[4:7] + b"\0")[0], "style_at": at + 4}
            if kind == T_ISST:
                cell["isst"] = struct.unpack_from("<I", body, 8)[0]
                cell["isst_at"] = at + 8
            if kind == T_RSTRING:
                _, runs, places = read_rich(body, 8)
                cell["runs"] = [f for _, f in runs]
                cell["run_at"] = [at + p for p in places]
            cells[column_name(col) + str(row + 1)] = cell
    return cells


def read_styles(data):
    fonts, xfs, counts = [], [], {}
    where = None
    for kind, _, body in records(data):
        if kind in (611, 617):
            counts[kind] = struct.unpack_from("<I", body, 0)[0]
            where = kind
        elif kind in (612, 618):
            where = None
        elif kind == T_FONT and where == 611:
            name, _ = read_wide(body, 21)
            rgb = body[16:19].hex().upper() if body[12] >> 1 == 2 else None
            fonts.append({"name": name, "size": struct.unpack_from("<H", body, 0)[0] / 20, "color": rgb,
                          "bold": struct.unpack_from("<H", body, 4)[0] >= 700, "scheme": body[20]})
        elif kind == T_XF and where == 617:
            xfs.append({"fmt": struct.unpack_from("<H", body, 2)[0], "font": struct.unpack_from("<H", body, 4)[0],
                        "body": body.hex()})
    return {"fonts": fonts, "xfs": xfs, "font_count": counts.get(611), "xf_count": counts.get(617)}


def read_sst(data):
    items, unique = [], None
    for kind, at, body in records(data):
        if kind == 159:
            unique = struct.unpack_from("<I", body, 4)[0]
        elif kind == T_SSTITEM:
            text, runs, places = read_rich(body, 0)
            items.append({"text": text, "fonts": [f for _, f in runs], "font_at": [at + p for p in places]})
    return {"items": items, "unique": unique}


# --- the same workbook as .xlsx ------------------------------------------------

def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def xlsx_font(font, tag="font"):
    name = "rFont" if tag == "rPr" else "name"
    out = "<%s>" % tag + ("<b/>" if font.get("bold") else "") + '<sz val="%g"/>' % font["size"]
    out += '<color rgb="FF%s"/>' % font["color"] if font.get("color") else '<color theme="1"/>'
    out += '<%s val="%s"/>' % (name, xml_escape(font["name"]))
    if tag == "font" and font.get("scheme"):
        out += '<scheme val="minor"/>'
    return out + "</%s>" % tag


def xlsx_rich(book, text, runs):
    if not runs:
        return '<t xml:space="preserve">%s</t>' % xml_escape(text)
    out = ""
    bounds = [ich for ich, _ in runs] + [len(text)]
    if bounds[0] > 0:
        out += '<r><t xml:space="preserve">%s</t></r>' % xml_escape(text[:bounds[0]])
    for i, (ich, font) in enumerate(runs):
        out += '<r>%s<t xml:space="preserve">%s</t></r>' % (xlsx_font(book["fonts"][font], "rPr"),
                                                              xml_escape(text[ich:bounds[i + 1]]))
    return out


def xlsx_members(book):
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    head = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    errors = {0x00: "#NULL!", 0x07: "#DIV/0!", 0x0F: "#VALUE!", 0x17: "#REF!", 0x1D: "#NAME?", 0x24: "#NUM!",
              0x2A: "#N/A"}
    out = []
    sheets_xml = ""
    rels = ""
    types = ""
    for i, sheet in enumerate(book["sheets"]):
        state = ' state="%s"' % sheet["state"] if sheet.get("state") else ""
        sheets_xml += '<sheet name="%s" sheetId="%d"%s r:id="rId%d"/>' % (xml_escape(sheet["name"]), i + 1, state,
                                                                          i + 1)
        rels += '<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>' % (i + 1, rel_ns,
                                                                                                    i + 1)
        types += ('<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="application/vnd.openxmlformats-'
                  'officedocument.spreadsheetml.worksheet+xml"/>' % (i + 1))
        rows = ""
        for row in sorted(sheet.get("rows", {})):
            cells = ""
            for col in sorted(sheet["rows"][row]):
                kind, style, value = sheet["rows"][row][col]
                ref = column_name(col) + str(row + 1)
                attrs = ' r="%s" s="%d"' % (ref, style)
                if kind == "blank":
                    cells += "<c%s/>" % attrs
                elif kind in ("rk", "real"):
                    cells += "<c%s><v>%r</v></c>" % (attrs, value)
                elif kind == "meta":
                    # The same value metadata as the binary record names.
                    cells += '<c%s vm="1"><v>%r</v></c>' % (attrs, value)
                elif kind == "bool":
                    cells += '<c%s t="b"><v>%d</v></c>' % (attrs, value)
                elif kind == "error":
                    cells += '<c%s t="e"><v>%s</v></c>' % (attrs, errors[value])
                elif kind == "st":
                    cells += '<c%s t="inlineStr"><is><t xml:space="preserve">%s</t></is></c>' % (attrs,
                                                                                             xml_escape(value))
                elif kind == "rstring":
                    cells += '<c%s t="inlineStr"><is>%s</is></c>' % (attrs, xlsx_rich(book, *value))
                elif kind == "isst":
                    cells += '<c%s t="s"><v>%d</v></c>' % (attrs, value)
                elif kind == "fnum":
                    cells += "<c%s><f>%d+1</f><v>%r</v></c>" % (attrs, int(value) - 1, value)
                elif kind == "fstring":
                    cells += '<c%s t="str"><f>"%s"</f><v>%s</v></c>' % (attrs, xml_escape(value), xml_escape(value))
                elif kind == "fbool":
                    cells += '<c%s t="b"><f>%s</f><v>%d</v></c>' % (attrs, "TRUE" if value else "FALSE", value)
                elif kind == "ferror":
                    cells += '<c%s t="e"><f>1/0</f><v>%s</v></c>' % (attrs, errors[value])
            rows += '<row r="%d">%s</row>' % (row + 1, cells)
        view = '<sheetViews><sheetView workbookViewId="0"%s%s/></sheetViews>' % (
            ' showZeros="0"' if not sheet.get("zeros", True) else "",
            ' tabSelected="1"' if i == book.get("active", 0) else "")
        protection = '<sheetProtection sheet="1"/>' if sheet.get("protected") else ""
        out.append(("xl/worksheets/sheet%d.xml" % (i + 1),
                    (head + '<worksheet xmlns="%s">%s<sheetData>%s</sheetData>%s%s</worksheet>'
                     % (main, view, rows, protection, xlsx_conditional(sheet))).encode()))
    n = len(book["sheets"])
    rels += '<Relationship Id="rId%d" Type="%s/styles" Target="styles.xml"/>' % (n + 1, rel_ns)
    if book.get("sst") is not None:
        rels += '<Relationship Id="rId%d" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % (n + 2, rel_ns)
        items = "".join("<si>%s</si>" % xlsx_rich(book, text, runs) for text, runs in book["sst"])
        out.append(("xl/sharedStrings.xml", (head + '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
                                             % (main, len(book["sst"]), len(book["sst"]), items)).encode()))
        types += ('<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-'
                  'officedocument.spreadsheetml.sharedStrings+xml"/>')
    fmts = "".join('<numFmt numFmtId="%d" formatCode="%s"/>' % (k, xml_escape(v))
                   for k, v in sorted(book.get("fmts", {}).items()))
    xfs = "".join('<xf numFmtId="%d" fontId="%d" fillId="0" borderId="0" xfId="0"%s%s/>'
                  % (x.get("fmt", 0), x.get("font", 0), ' applyFont="1"' if x.get("font") else "",
                     ' quotePrefix="1"' if x.get("prefix") else "") for x in book["xfs"])
    styles = (head + '<styleSheet xmlns="%s">%s<fonts count="%d">%s</fonts>'
              '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/>'
              '</fill></fills><borders count="1"><border/></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              '<cellXfs count="%d">%s</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/>'
              '</cellStyles>%s</styleSheet>'
              % (main, '<numFmts count="%d">%s</numFmts>' % (len(book.get("fmts", {})), fmts) if fmts else "",
                 len(book["fonts"]), "".join(xlsx_font(f) for f in book["fonts"]), len(book["xfs"]), xfs,
                 xlsx_dxfs(book)))
    workbook = (head + '<workbook xmlns="%s" xmlns:r="%s"><bookViews><workbookView activeTab="%d"/></bookViews>'
                '<sheets>%s</sheets></workbook>' % (main, rel_ns, book.get("active", 0), sheets_xml))
    types = (head + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
             'spreadsheetml.sheet.main+xml"/><Override PartName="/xl/styles.xml" ContentType="application/'
             'vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>%s</Types>' % types)
    root = (head + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel_ns)
    book_rels = (head + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
                 '</Relationships>' % rels)
    return ([("[Content_Types].xml", types.encode()), ("_rels/.rels", root.encode()),
             ("xl/workbook.xml", workbook.encode()), ("xl/_rels/workbook.xml.rels", book_rels.encode())]
            + out + [("xl/styles.xml", styles.encode())])


def xlsx_dxfs(book):
    dxfs = book.get("dxfs", [])
    if not dxfs:
        return ""
    out = ""
    for number in dxfs:
        if isinstance(number, str):
            out += '<dxf><numFmt numFmtId="200" formatCode="%s"/></dxf>' % xml_escape(number)
        elif number:
            out += '<dxf><numFmt numFmtId="164" formatCode="%s"/></dxf>' % xml_escape(book["fmts"][164])
        else:
            out += "<dxf><font><b/></font></dxf>"
    return '<dxfs count="%d">%s</dxfs>' % (len(dxfs), out)


def write_xlsx(path, book):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in xlsx_members(book):
            z.writestr(zipfile.ZipInfo(name, (2021, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)


def read_sheet_parts(data):
    """{sheet name: its part} from a workbook part written by members()."""
    parts = {}
    for kind, _, body in records(data):
        if kind == 156:
            rel, end = read_wide(body, 8)
            name, _ = read_wide(body, end)
            parts[name] = "xl/worksheets/sheet%d.bin" % int(rel[3:])
    return parts
