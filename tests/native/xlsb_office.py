#!/usr/bin/python3
"""Runs fontvane-batch over the binary workbooks of make_xlsb_workbooks.py and
their .xlsx twins, and reads every input and output back through an office of
our own: the new font on exactly the cells that show text and the old fonts
elsewhere, the same cells changed with the same fonts in both formats, and the
office engine refusing to write .xlsb. Where the file cannot decide a cell,
auto asks the office what it shows and edits the .xlsb itself (native+office):
every other member keeps its bytes, and the cells changed are those the
office path changes in the .xlsx twin.

Usage: xlsb_office.py BATCH WORK
Prints {"rows": {row: [problem, ...]}}; an empty list of problems passes.
"""
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from check_xlsb import raw_members  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
CHANGE = {"name": "DejaVu Sans Mono", "size": 13.0, "color": "1E90FF"}


def run_batch(batch, engine, scope, files, out, report):
    args = [batch, "--engine", engine, "--scope", scope, "--jobs", "1", "--output-dir", out, "--report", report,
            "--font", CHANGE["name"], "--size", "%g" % CHANGE["size"], "--color", "#" + CHANGE["color"]]
    done = subprocess.run(args + files, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    lines = {}
    if os.path.exists(report):
        for line in open(report, encoding="utf-8"):
            entry = json.loads(line) if line.strip() else {}
            if "path" in entry:
                lines[os.path.basename(entry["path"])] = entry
    return done, lines


def font_of(cell):
    return {key: cell.get(key) for key in ("name", "size", "color")}


def main():
    batch, work = sys.argv[1], sys.argv[2]
    source = os.path.join(work, "in")
    made = subprocess.run([PYTHON, os.path.join(HERE, "make_xlsb_workbooks.py"), source], stdout=subprocess.PIPE,
                          check=True)
    manifest = json.loads(made.stdout)
    rows = {}
    changed = [name for name, entry in manifest.items() if entry["expect"] == "changed"]
    paths = {}
    for scope in ("workbook", "active"):
        names = [name for name in changed if manifest[name]["scope"] == scope]
        files = []
        for name in names:
            files.append(os.path.join(source, name + ".xlsb"))
            if manifest[name]["twin"]:
                files.append(os.path.join(source, manifest[name]["twin"]))
        out = os.path.join(work, "out-" + scope)
        done, lines = run_batch(batch, "auto", scope, files, out, os.path.join(work, "report-%s.json" % scope))
        for name in names:
            problems = rows.setdefault(name, [])
            for file in [name + ".xlsb"] + ([manifest[name]["twin"]] if manifest[name]["twin"] else []):
                line = lines.get(file)
                if not line or line.get("status") != "changed" or line.get("engine") != "native":
                    problems.append("%s: %s (exit %d): %s" % (file, line, done.returncode,
                                                              done.stderr.decode(errors="replace")[-400:]))
            paths[name] = (os.path.join(source, name + ".xlsb"), os.path.join(out, name + ".xlsb"),
                           os.path.join(out, manifest[name]["twin"]) if manifest[name]["twin"] else None)

    # The office writes no .xlsb: --engine office, and auto where the file
    # cannot decide a cell, fail the file with that reason.
    refusals = [("office", "kinds", "the office cannot write binary workbooks (.xlsb); use --engine native or auto"),
                ("auto", "bad_xf", "names the cell format 60")]
    # Cells the office cannot read from an .xlsb are not asked of it.
    refusals += [("auto", name, entry["why"]) for name, entry in manifest.items()
                 if entry["expect"] == "undecidable" and not entry["askable"]]
    for engine, name, why in refusals:
        done, lines = run_batch(batch, engine, "workbook", [os.path.join(source, name + ".xlsb")],
                                os.path.join(work, "out-" + engine + "-refused"),
                                os.path.join(work, "report-%s-refused.json" % engine))
        line = lines.get(name + ".xlsb") or {}
        problems = rows.setdefault("%s refuses %s" % (engine, name), [])
        if line.get("status") != "failed" or why not in (line.get("error") or "") or \
                "cannot write binary workbooks" not in (line.get("error") or ""):
            problems.append("report line %s" % line)
        if os.path.exists(os.path.join(work, "out-" + engine + "-refused", name + ".xlsb")):
            problems.append("an output was written")

    asked = {}
    undecided = [name for name, entry in manifest.items()
                 if entry["expect"] == "undecidable" and entry["twin"] and entry["askable"]]
    outs = {engine: os.path.join(work, "out-asked-" + engine) for engine in ("auto", "office")}
    done, lines = run_batch(batch, "auto", "workbook", [os.path.join(source, n + ".xlsb") for n in undecided],
                            outs["auto"], os.path.join(work, "report-asked.json"))
    office_done, office_lines = run_batch(batch, "office", "workbook",
                                          [os.path.join(source, manifest[n]["twin"]) for n in undecided],
                                          outs["office"], os.path.join(work, "report-asked-office.json"))
    for name in undecided:
        problems = rows.setdefault("%s native+office" % name, [])
        twin = manifest[name]["twin"]
        line = lines.get(name + ".xlsb") or {}
        # why names the cell the native edit stops at, among those asked, and the reason.
        cell, reason = manifest[name]["why"].split(": ", 1)
        if line.get("status") != "changed" or line.get("engine") != "native+office" or \
                cell not in (line.get("why") or "") or reason not in (line.get("why") or ""):
            problems.append("auto: %s (exit %d): %s" % (line, done.returncode, done.stderr.decode(errors="replace")[-400:]))
            continue
        if (office_lines.get(twin) or {}).get("status") != "changed":
            problems.append("office on the twin: %s (exit %d)" % (office_lines.get(twin), office_done.returncode))
            continue
        original = os.path.join(source, name + ".xlsb")
        edited = os.path.join(outs["auto"], name + ".xlsb")
        before, order = raw_members(original)
        after, after_order = raw_members(edited)
        if after_order != order:
            problems.append("members %s, were %s" % (after_order, order))
        for member, raw in before.items():
            if not member.startswith(("xl/worksheets/", "xl/styles.bin")) and after.get(member) != raw:
                problems.append("%s changed" % member)
        asked[name] = (edited, os.path.join(outs["office"], twin))

    readings = subprocess.run([PYTHON, os.path.join(HERE, "read_native_fonts.py"), "office"]
                              + [p for triple in paths.values() for p in triple if p]
                              + [p for pair in asked.values() for p in pair], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=900)
    if readings.returncode != 0:
        raise SystemExit("read_native_fonts.py failed: " + readings.stderr.decode(errors="replace"))
    read = json.loads(readings.stdout)
    for name, (original, edited, twin) in paths.items():
        problems = rows[name]
        for path in (original, edited, twin):
            if path and "error" in read.get(path, {"error": "not read"}):
                problems.append("%s: %s" % (path, read.get(path)))
        if problems:
            continue
        before, after = read[original]["sheets"], read[edited]["sheets"]
        for sheet, cells in manifest[name]["shown"].items():
            for ref, shown in cells.items():
                old, new = before[sheet][ref], after[sheet][ref]
                where = "%s!%s" % (sheet, ref)
                if shown:
                    if font_of(new) != CHANGE:
                        problems.append("%s shows %s, not the new font" % (where, font_of(new)))
                    for run in new.get("runs", []):
                        if font_of(run) != CHANGE:
                            problems.append("%s has a run in %s" % (where, font_of(run)))
                elif font_of(new) != font_of(old) or [font_of(r) for r in new.get("runs", [])] != \
                        [font_of(r) for r in old.get("runs", [])]:
                    problems.append("%s shows nothing but changed from %s to %s" % (where, font_of(old),
                                                                                    font_of(new)))
        if twin:
            other = read[twin]["sheets"]
            for sheet in manifest[name]["shown"]:
                for ref in sorted(set(after[sheet]) | set(other[sheet])):
                    a, b = after[sheet].get(ref), other[sheet].get(ref)
                    if a is None or b is None or font_of(a) != font_of(b) or \
                            [font_of(r) for r in a.get("runs", [])] != [font_of(r) for r in b.get("runs", [])]:
                        problems.append("%s!%s: .xlsb %s, .xlsx %s" % (sheet, ref, a, b))
    for name, (edited, office) in asked.items():
        problems = rows["%s native+office" % name]
        if any("error" in read.get(p, {"error": "not read"}) for p in (edited, office)):
            problems.append("not read: %s, %s" % (read.get(edited), read.get(office)))
            continue
        ours, theirs = read[edited]["sheets"], read[office]["sheets"]
        changed = 0
        for sheet in sorted(set(ours) | set(theirs)):
            for ref in sorted(set(ours.get(sheet, {})) | set(theirs.get(sheet, {}))):
                a, b = ours.get(sheet, {}).get(ref), theirs.get(sheet, {}).get(ref)
                if a is None or b is None or font_of(a) != font_of(b):
                    problems.append("%s!%s: native+office %s, office on the .xlsx %s" % (sheet, ref, a, b))
                changed += a is not None and font_of(a) == CHANGE
        if not changed:
            problems.append("no cell took the new font")
    json.dump({"rows": rows}, sys.stdout, indent=1)


main()
