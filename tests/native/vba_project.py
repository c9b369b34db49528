"""A minimal macro project (vbaProject.bin) written from scratch: a compound
file holding one standard module, its source stored without compiled code.

The compound file has 512-byte sectors; every stream is smaller than the
4096-byte cutoff and so lives in the mini stream. Streams are compressed with
literal tokens only, which every reader decompresses.
"""
import struct

END = 0xFFFFFFFE
FREE = 0xFFFFFFFF
FAT_SECTOR = 0xFFFFFFFD
NONE = 0xFFFFFFFF


def compress(data):
    """A compressed container of literal-only chunks of up to 4096 bytes."""
    # One chunk: all literals fit the largest compressed chunk up to 3640 bytes.
    assert len(data) <= 3640
    out = bytearray(b"\x01")
    for start in range(0, len(data), 4096):
        chunk = data[start:start + 4096]
        body = bytearray()
        for i in range(0, len(chunk), 8):
            body += b"\x00" + chunk[i:i + 8]
        out += struct.pack("<H", 0xB000 | (len(body) + 2 - 3)) + body
    return bytes(out)


def record(ident, payload):
    return struct.pack("<HI", ident, len(payload)) + payload


def utf16(text):
    return text.encode("utf-16-le")


def dir_stream(module, code_page=1252):
    name = b"VBAProject"
    m = module.encode("ascii")
    data = (record(0x0001, struct.pack("<I", 1))  # 32-bit Windows
            + record(0x0002, struct.pack("<I", 0x409))
            + record(0x0014, struct.pack("<I", 0x409))
            + record(0x0003, struct.pack("<H", code_page))
            + record(0x0004, name)
            + record(0x0005, b"") + record(0x0040, b"")
            + record(0x0006, b"") + record(0x003D, b"")
            + record(0x0007, struct.pack("<I", 0))
            + record(0x0008, struct.pack("<I", 0))
            + struct.pack("<HIIH", 0x0009, 4, 1, 0)
            + record(0x000C, b"") + record(0x003C, b"")
            + record(0x000F, struct.pack("<H", 1))
            + record(0x0013, struct.pack("<H", 0xFFFF))
            + record(0x0019, m) + record(0x0047, utf16(module))
            + record(0x001A, m) + record(0x0032, utf16(module))
            + record(0x001C, b"") + record(0x0048, b"")
            + record(0x0031, struct.pack("<I", 0))
            + record(0x001E, struct.pack("<I", 0))
            + record(0x002C, struct.pack("<H", 0xFFFF))
            + struct.pack("<HI", 0x0021, 0)  # a standard module
            + struct.pack("<HI", 0x002B, 0)
            + struct.pack("<HI", 0x0010, 0))
    return compress(data)


def project_stream(module):
    return ('ID="{00000000-0000-0000-0000-000000000000}"\r\n'
            "Module=%s\r\n"
            'Name="VBAProject"\r\n'
            'HelpContextID="0"\r\n'
            'VersionCompatible32="393222000"\r\n'
            "\r\n[Host Extender Info]\r\n"
            "&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000\r\n" % module).encode("ascii")


def project_wm(module):
    return module.encode("ascii") + b"\x00" + utf16(module) + b"\x00\x00" + b"\x00\x00"


def entry(name, kind, left=NONE, right=NONE, child=NONE, start=0, size=0):
    encoded = utf16(name) + b"\x00\x00" if name else b""
    return (encoded.ljust(64, b"\x00") + struct.pack("<HBB", len(encoded), kind, 1)
            + struct.pack("<III", left, right, child) + b"\x00" * 16 + struct.pack("<I", 0) + b"\x00" * 16
            + struct.pack("<IQ", start, size))


def compound_file(streams, tree):
    """streams: [(name, bytes)] in entry order after the root; tree: entry
    index -> (kind, left, right, child) for storages and streams alike."""
    mini = bytearray()
    mini_fat = []
    placed = {}
    for index, (name, data) in enumerate(streams, start=1):
        if data is None:
            continue
        first = len(mini) // 64
        sectors = max(1, (len(data) + 63) // 64)
        placed[index] = (first, len(data))
        mini += data.ljust(sectors * 64, b"\x00")
        mini_fat += list(range(first + 1, first + sectors)) + [END]
    mini_sectors = (len(mini) + 511) // 512
    entries_count = len(streams) + 1
    dir_sectors = (entries_count + 3) // 4
    # Sector order: FAT, directory, mini FAT, mini stream.
    fat_at, dir_at, minifat_at, ministream_at = 0, 1, 1 + dir_sectors, 2 + dir_sectors
    fat = [FAT_SECTOR]
    fat += list(range(dir_at + 1, dir_at + dir_sectors)) + [END]
    fat += [END]
    fat += list(range(ministream_at + 1, ministream_at + mini_sectors)) + [END]
    fat += [FREE] * (128 - len(fat))
    entries = [entry("Root Entry", 5, *tree[0][1:], start=ministream_at, size=len(mini))]
    for index, (name, data) in enumerate(streams, start=1):
        kind, left, right, child = tree[index]
        start, size = placed.get(index, (0, 0))
        entries.append(entry(name, kind, left, right, child, start, size))
    entries += [entry("", 0)] * (dir_sectors * 4 - len(entries))
    directory = b"".join(entries)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\x00" * 16
              + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\x00" * 6
              + struct.pack("<IIIIIIIII", 0, 1, dir_at, 0, 4096, minifat_at, 1, END, 0)
              + struct.pack("<I", fat_at) + struct.pack("<I", FREE) * 108)
    return (header + struct.pack("<128I", *fat) + directory
            + struct.pack("<128I", *(mini_fat + [FREE] * (128 - len(mini_fat))))
            + bytes(mini).ljust(mini_sectors * 512, b"\x00"))


def vba_project(module="Module1", source='Sub Hello()\r\n    MsgBox "hello"\r\nEnd Sub\r\n'):
    code = ('Attribute VB_Name = "%s"\r\n' % module) + source
    # Entries: 1 PROJECT, 2 PROJECTwm, 3 VBA, 4 _VBA_PROJECT, 5 dir, 6 module.
    streams = [("PROJECT", project_stream(module)), ("PROJECTwm", project_wm(module)), ("VBA", None),
               ("_VBA_PROJECT", b"\xCC\x61\xFF\xFF\x00\x00\x00"), ("dir", dir_stream(module)),
               (module, compress(code.encode("ascii")))]
    # Siblings are ordered by name length, then by upper-cased name.
    tree = {0: (5, NONE, NONE, 1), 1: (2, 3, 2, NONE), 2: (2, NONE, NONE, NONE), 3: (1, NONE, NONE, 6),
            4: (2, NONE, NONE, NONE), 5: (2, NONE, NONE, NONE), 6: (2, 5, 4, NONE)}
    return compound_file(streams, tree)
