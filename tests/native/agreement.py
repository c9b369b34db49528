#!/usr/bin/python3
"""Runs fontvane-batch with --engine native and --engine office over the same
workbooks and compares, cell by cell, what each made of them, as read back by
openpyxl and by an office of our own.

Usage: agreement.py BATCH WORK
Prints {"rows": {"FILE SCOPE": [problem, ...]}, "known": {"FILE SCOPE": [difference, ...]},
"routes": {"FILE ENGINE": [problem, ...]} (ENGINE native or auto), "fidelity": {"FILE": [problem, ...]}}; "known" are the
cells where the office path departs from the window's rule in a way named in
make_native_workbooks.py and the native engine follows it.
an empty list is agreement.
"""
import glob
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

# What each scope's run changes: all three attributes over the workbook; name
# and size only over the active sheet (colours stay as they were).
CHANGES = {
    "workbook": {"name": "DejaVu Sans Mono", "size": 13.0, "color": "1E90FF"},
    "active": {"name": "Liberation Serif", "size": 9.5},
}

# The warning lines of every report read: the fonts are installed, so none is expected.
WARNINGS = []

STYLE = ("bold", "italic", "underline", "strike")


def arguments(change):
    args = ["--font", change["name"], "--size", "%g" % change["size"]]
    if "color" in change:
        args += ["--color", "#" + change["color"]]
    return args


def run_batch(batch, engine, scope, files, out, report):
    os.makedirs(os.path.dirname(report), exist_ok=True)
    args = [batch, "--engine", engine, "--scope", scope, "--jobs", "1", "--output-dir", out, "--report", report]
    done = subprocess.run(args + arguments(CHANGES.get(scope, CHANGES["workbook"])) + files,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    lines = {}
    if os.path.exists(report):
        for line in open(report, encoding="utf-8"):
            if line.strip():
                entry = json.loads(line)
                if "warning" in entry:
                    WARNINGS.append("%s: %s" % (os.path.basename(report), entry["warning"]))
                else:
                    lines[os.path.basename(entry["path"])] = entry
    return done, lines


def missing_fonts():
    """The fonts of CHANGES that fontconfig does not have."""
    missing = []
    for name in sorted({change["name"] for change in CHANGES.values()}):
        found = subprocess.run(["fc-list", ":family=" + name, "family"], stdout=subprocess.PIPE, timeout=60)
        if not found.stdout.strip():
            missing.append(name)
    return missing


def read(reader, paths):
    done = subprocess.run([PYTHON, os.path.join(HERE, "read_native_fonts.py"), reader] + paths,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    if done.returncode != 0:
        raise SystemExit("read_native_fonts.py %s failed: %s" % (reader, done.stderr.decode(errors="replace")))
    return json.loads(done.stdout)


def takes(font, change):
    """Does the font carry every attribute of the change?"""
    if font.get("name") != change["name"]:
        return False
    if font.get("size") is None or abs(font["size"] - change["size"]) > 0.01:
        return False
    return "color" not in change or font.get("color") == change["color"]


def compare_cell(where, change, source, native, office, shown, reason, exact_runs, problems, known,
                 default_known=None, departures=None):
    """departures, where given, gains +1 for each cell only the office path
    changed for a known reason and -1 for each only the native engine did."""
    native_changed = takes(native, change)
    office_changed = takes(office, change)
    if shown is not None and native_changed != shown:
        problems.append("%s: %s by the native engine, but it %s text" % (
            where, "changed" if native_changed else "left", "shows" if shown else "shows no"))
    if native_changed != office_changed:
        what = "%s: native %s it, the office %s it" % (
            where, "changed" if native_changed else "left", "changed" if office_changed else "left")
        if shown is not None and native_changed == shown and reason:
            # Where the office path is known to depart from the window's rule.
            known.append("%s (%s)" % (what, reason))
            if departures is not None:
                departures.append(1 if office_changed else -1)
        else:
            problems.append(what)
    if not native_changed:
        # Untouched means untouched: every attribute and run as it was.
        if native != source and default_known:
            known.append("%s: left, read as %s, was %s (%s)" % (where, native, source, default_known))
        elif native != source:
            problems.append("%s: left, but its font differs: %s, was %s" % (where, native, source))
        return
    if office_changed and native["name"] != office["name"]:
        problems.append("%s: font name %s natively, %s by the office" % (where, native["name"], office["name"]))
    for key in STYLE:
        if native.get(key) != source.get(key):
            problems.append("%s: %s was %s, natively %s" % (where, key, source.get(key), native.get(key)))
    if "color" not in change and native.get("color") != source.get("color"):
        problems.append("%s: colour was %s, natively %s" % (where, source.get("color"), native.get("color")))
    source_runs = source.get("runs") or []
    native_runs = native.get("runs") or []
    if not exact_runs:
        # The office merges runs that became alike into one portion: each
        # portion must carry the change, however many are left.
        for i, new in enumerate(native_runs):
            if not takes(new, change):
                problems.append("%s: portion %d keeps its own font: %s" % (where, i + 1, new))
        return
    if source_runs and not native_runs:
        problems.append("%s: its text had %d runs, natively none" % (where, len(source_runs)))
    if source_runs and native_runs:
        if len(native_runs) != len(source_runs):
            problems.append("%s: %d runs, natively %d" % (where, len(source_runs), len(native_runs)))
        for i, (old, new) in enumerate(zip(source_runs, native_runs)):
            # A run without properties of its own shows in the cell's font.
            plain = all(new.get(k) is None for k in ("name", "size", "color"))
            if not plain and not takes(new, change):
                problems.append("%s: run %d keeps its own font: %s" % (where, i + 1, new))
            for key in STYLE:
                if old.get(key) != new.get(key):
                    problems.append("%s: run %d %s was %s, natively %s" % (where, i + 1, key, old.get(key),
                                                                          new.get(key)))


def office_reason(spec, sheet, ref):
    """Why the office path may change a cell otherwise than the window's rule
    says, when it is one of the differences the workbook's maker named."""
    return spec.get("office_known", {}).get(sheet, {}).get(ref)


def compare_file(name, spec, scope, reader, readings, paths, problems, known, departures=None):
    change = CHANGES[scope]
    source, native, office = (readings[paths[k]] for k in ("source", "native", "office"))
    for label, reading in (("source", source), ("native", native), ("office", office)):
        if "error" in reading:
            problems.append("%s (%s) does not open in %s: %s" % (label, name, reader, reading["error"]))
    if any("error" in r for r in (source, native, office)):
        return
    in_scope = set(source["sheets"]) if scope == "workbook" else {spec["active"]}
    if set(native["sheets"]) != set(source["sheets"]):
        problems.append("%s: sheets %s natively, were %s" % (reader, sorted(native["sheets"]),
                                                             sorted(source["sheets"])))
    for sheet, cells in source["sheets"].items():
        native_cells = native["sheets"].get(sheet, {})
        office_cells = office["sheets"].get(sheet, {})
        shown = spec["shown"].get(sheet, {})
        if reader == "openpyxl" and set(native_cells) != set(cells):
            problems.append("%s %s: cells %s natively, were %s" % (reader, sheet, sorted(native_cells),
                                                                   sorted(cells)))
        for ref, font in cells.items():
            expected = (shown.get(ref) if sheet in in_scope else False)
            office_font = office_cells.get(ref, {})
            case = spec.get("cases", {}).get(sheet, {}).get(ref)
            compare_cell("%s %s!%s%s" % (reader, sheet, ref, " (%s)" % case if case else ""), change, font, native_cells.get(ref, {}), office_font,
                         expected, office_reason(spec, sheet, ref), reader == "openpyxl",
                         problems, known, spec.get("default_font_known") if reader == "office" else None,
                         departures)


def route_agreement(name, asked, office, readings, office_line, asked_line, change):
    """The cells native+office changed against those the office path changed
    in the same workbook, as the office reads both outputs back."""
    if not office_line or office_line.get("status") != "changed" or office_line.get("engine") != "office":
        return ["the office path: %s" % office_line]
    problems = []
    for label, path in (("native+office", asked), ("office", office)):
        if "error" in readings.get(path, {"error": "not read"}):
            problems.append("%s output (%s) does not open: %s" % (label, name, readings.get(path)))
    if problems:
        return problems
    ours, theirs = readings[asked]["sheets"], readings[office]["sheets"]
    for sheet in sorted(set(ours) | set(theirs)):
        for ref in sorted(set(ours.get(sheet, {})) | set(theirs.get(sheet, {}))):
            a = takes(ours.get(sheet, {}).get(ref, {}), change)
            b = takes(theirs.get(sheet, {}).get(ref, {}), change)
            if a != b:
                problems.append("%s!%s: native+office %s it, the office %s it" % (
                    sheet, ref, "changed" if a else "left", "changed" if b else "left"))
    if asked_line.get("cells") != office_line.get("cells"):
        problems.append("cells changed: native+office %s, office %s" % (asked_line.get("cells"),
                                                                        office_line.get("cells")))
    return problems


def expected_status(spec, scope):
    if spec["expect"] == "failed":
        return "failed" if scope == "workbook" else "changed"
    sheets = spec["shown"] if scope == "workbook" else {spec["active"]: spec["shown"].get(spec["active"], {})}
    return "changed" if any(any(cells.values()) for cells in sheets.values()) else "unchanged"


def main():
    batch, work = sys.argv[1], os.path.abspath(sys.argv[2])
    missing = missing_fonts()
    if missing:
        raise SystemExit("fontconfig has no %s; the test set-up (tools/setup.sh test) installs it"
                         % ", ".join(missing))
    made = subprocess.run([PYTHON, os.path.join(HERE, "make_native_workbooks.py"), work, "--office"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if made.returncode != 0:
        raise SystemExit("make_native_workbooks.py failed: " + made.stderr.decode(errors="replace"))
    specs = json.loads(made.stdout)
    agree = sorted(glob.glob(os.path.join(work, "agree", "*.xlsx")))
    result = {"rows": {}, "known": {}, "routes": {}, "fidelity": {}}
    outputs = {}
    reports = {}
    for scope in CHANGES:
        for engine in ("native", "office"):
            out = os.path.join(work, "out", "%s-%s" % (scope, engine))
            done, lines = run_batch(batch, engine, scope, agree, out, out + ".jsonl")
            reports[(scope, engine)] = (done, lines)
            outputs[(scope, engine)] = out

    # What reads back: the sources and every output that was written.
    paths = list(agree)
    for out in outputs.values():
        paths += sorted(glob.glob(os.path.join(out, "*.xlsx")))
    readings = {reader: read(reader, paths) for reader in ("openpyxl", "office")}

    for path in agree:
        name = os.path.basename(path)
        spec = specs["agree"][name]
        for scope in CHANGES:
            problems = []
            known = []
            statuses = {}
            for engine in ("native", "office"):
                done, lines = reports[(scope, engine)]
                line = lines.get(name)
                if line is None:
                    problems.append("%s: no report line (exit %d): %s" % (engine, done.returncode,
                                                                          done.stderr.decode(errors="replace")))
                    continue
                statuses[engine] = line
                if line.get("engine") != engine:
                    problems.append("%s: the report names engine %r" % (engine, line.get("engine")))
            if len(statuses) < 2:
                result["rows"]["%s %s" % (name, scope)] = problems
                continue
            native, office = statuses["native"], statuses["office"]
            want = expected_status(spec, scope)
            for engine, line in statuses.items():
                if line["status"] != want:
                    problems.append("%s: %s (%s), expected %s" % (engine, line["status"], line.get("error"), want))
            if native["status"] == "failed" and office["status"] == "failed":
                if spec.get("why") and spec["why"] not in (native.get("error") or ""):
                    problems.append("native failure does not say why (%s): %s" % (spec["why"], native.get("error")))
            if native["status"] == "changed" and office["status"] == "changed":
                for reader in ("openpyxl", "office"):
                    files = {"source": path,
                             "native": os.path.join(outputs[(scope, "native")], name),
                             "office": os.path.join(outputs[(scope, "office")], name)}
                    departures = [] if reader == "openpyxl" else None
                    compare_file(name, spec, scope, reader, readings[reader], files, problems, known, departures)
                    if departures is not None:
                        offset = sum(departures)
                # The counts differ only by the cells where the office path is known to.
                if native["cells"] + offset != office["cells"]:
                    problems.append("cells changed: native %d, office %d, known departures %+d" % (
                        native["cells"], office["cells"], offset))
            result["rows"]["%s %s" % (name, scope)] = problems
            result["known"]["%s %s" % (name, scope)] = known

    # Files the native engine cannot decide alone: native fails them naming the
    # cell; auto asks the office what those cells show and writes the file
    # itself (native+office), saying why, keeping every member it does not
    # change, and changing the cells the whole office path changes.
    route = sorted(glob.glob(os.path.join(work, "route", "*.xlsx")))
    change = CHANGES["workbook"]
    route_lines = {}
    route_out = {}
    for engine in ("native", "auto", "office"):
        out = os.path.join(work, "out", "route-" + engine)
        route_out[engine] = out
        route_lines[engine] = run_batch(batch, engine, "workbook", route, out, out + ".jsonl")
    asked = [os.path.join(route_out["auto"], os.path.basename(p)) for p in route]
    checked = subprocess.run([PYTHON, os.path.join(HERE, "check_package.py"), change["name"], "%g" % change["size"],
                              change["color"]] + [x for pair in zip(route, asked) for x in pair],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    checks = json.loads(checked.stdout) if checked.returncode == 0 else {}
    route_read = read("office", [p for p in asked + [os.path.join(route_out["office"], os.path.basename(p))
                                                     for p in route] if os.path.exists(p)])
    for path in route:
        name = os.path.basename(path)
        spec = specs["route"][name]
        for engine in ("native", "auto"):
            done, lines = route_lines[engine]
            out = route_out[engine]
            line = lines.get(name)
            problems = []
            if line is None:
                problems.append("no report line (exit %d): %s" % (done.returncode,
                                                                  done.stderr.decode(errors="replace")))
            elif engine == "native":
                if line["status"] != "failed" or spec["why"] not in (line.get("error") or ""):
                    problems.append("expected a failure naming %s, got %s: %s" % (spec["why"], line["status"],
                                                                                 line.get("error")))
                if os.path.exists(os.path.join(out, name)):
                    problems.append("an output was written for a failed file")
            else:
                if line.get("engine") != "native+office" or spec["why"] not in (line.get("why") or ""):
                    problems.append("expected native+office, naming the cells asked (%s); got engine %r, why %r" % (
                        spec["why"], line.get("engine"), line.get("why")))
                if line["status"] != "changed":
                    problems.append("native+office %s it: %s" % (line["status"], line.get("error")))
                output = os.path.join(out, name)
                check = checks.get(output, {"problems": ["not checked: %s" % checked.stderr.decode(errors="replace")]})
                problems += check["problems"]
                problems += route_agreement(name, output, os.path.join(route_out["office"], name), route_read,
                                            route_lines["office"][1].get(name), line, change)
            result["routes"]["%s %s" % (name, engine)] = problems

    # The fidelity workbooks (the pivot table's made by the office): after the
    # native engine, every other member keeps its bytes and the office opens
    # the output and reads the new font in every changed cell.
    fidelity = sorted(glob.glob(os.path.join(work, "fidelity", "*.xls[xm]")))
    out = os.path.join(work, "out", "fidelity")
    change = CHANGES["workbook"]
    done, lines = run_batch(batch, "native", "workbook", fidelity, out, out + ".jsonl")
    outputs = [os.path.join(out, os.path.basename(p)) for p in fidelity]
    checked = subprocess.run([PYTHON, os.path.join(HERE, "check_package.py"), change["name"], "%g" % change["size"],
                              change["color"]] + [x for pair in zip(fidelity, outputs) for x in pair],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    checks = json.loads(checked.stdout) if checked.returncode == 0 else {}
    opened = read("office", [p for p in outputs if os.path.exists(p)])
    for path, output in zip(fidelity, outputs):
        name = os.path.basename(path)
        line = lines.get(name) or {}
        problems = []
        if line.get("status") != "changed" or line.get("engine") != "native":
            problems.append("native run: %s" % (line or done.stderr.decode(errors="replace")))
        check = checks.get(output, {"problems": ["not checked: %s" % checked.stderr.decode(errors="replace")]})
        problems += check["problems"]
        reading = opened.get(output, {"error": "no output"})
        if "error" in reading:
            problems.append("the office cannot open it: %s" % reading["error"])
        else:
            office_known = specs["fidelity"].get(name, {}).get("office_known", {})
            for sheet, refs in check.get("cells", {}).items():
                for ref in refs:
                    font = reading["sheets"].get(sheet, {}).get(ref, {})
                    if takes(font, change):
                        continue
                    what = "the office reads %s!%s as %s" % (sheet, ref, font)
                    why = office_known.get(sheet, {}).get(ref)
                    if why:
                        result["known"].setdefault(name + " fidelity", []).append("%s (%s)" % (what, why))
                    else:
                        problems.append(what)
        result["fidelity"][name] = problems
    result["warnings"] = WARNINGS
    json.dump(result, sys.stdout, indent=1)


main()
