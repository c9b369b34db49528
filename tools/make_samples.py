#!/usr/bin/python3
"""Builds the sample workbooks in data/Samples.

The workbooks are written with openpyxl; the .xls and .ods copies are
converted by a headless LibreOffice with a throwaway profile.
Run from anywhere: python3 tools/make_samples.py
"""
import os
import shutil
import subprocess
import tempfile

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font, PatternFill

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, os.pardir, "data", "Samples")


def budget(path):
    wb = Workbook()
    summary = wb.active
    summary.title = "Summary"
    summary["A1"] = "Household budget"
    summary["A1"].font = Font(name="Liberation Serif", size=18, bold=True, color="1F4E79")
    summary["A3"], summary["B3"] = "Month", "Balance"
    for cell in (summary["A3"], summary["B3"]):
        cell.font = Font(name="Liberation Sans", size=11, bold=True, color="FFFFFF")
        cell.fill = PatternFill("solid", fgColor="2E75B6")
    for row, month in enumerate(("January", "February"), start=4):
        summary.cell(row=row, column=1, value=month).font = Font(name="Liberation Sans", size=11)
        balance = summary.cell(row=row, column=2, value=f"='{month}'!C8")
        balance.font = Font(name="Liberation Mono", size=10, color="C00000")
    # A blank row, then a note far from the table.
    summary["D9"] = "Figures are made up."
    summary["D9"].font = Font(name="DejaVu Sans", size=8, italic=True, color="7F7F7F")

    for month, spend in (("January", (420, 95.5, 61.2, 130)), ("February", (420, 88.1, 54.9, 0))):
        ws = wb.create_sheet(month)
        ws["A1"], ws["B1"], ws["C1"] = "Item", "Note", "Amount"
        for cell in (ws["A1"], ws["B1"], ws["C1"]):
            cell.font = Font(name="Liberation Sans Narrow", size=12, bold=True)
        items = ("Rent", "Groceries", "Energy", "Travel")
        for row, (item, amount) in enumerate(zip(items, spend), start=2):
            ws.cell(row=row, column=1, value=item).font = Font(name="Liberation Serif", size=11)
            if amount:
                ws.cell(row=row, column=3, value=amount).font = Font(name="Liberation Sans", size=11, color="375623")
        ws["B3"] = "weekly shop"
        ws["B3"].font = Font(name="DejaVu Serif", size=9, italic=True)
        ws["A8"] = "Total"
        ws["A8"].font = Font(name="Liberation Sans", size=12, bold=True)
        ws["C8"] = "=SUM(C2:C5)"
        ws["C8"].font = Font(name="Liberation Sans", size=12, bold=True, color="C00000")
        ws.column_dimensions["A"].width = 14
        ws.column_dimensions["B"].width = 16
    wb.save(path)


def inventory(path):
    wb = Workbook()
    ws = wb.active
    ws.title = "Stock"
    headers = ("Code", "Description", "Shelf", "Count")
    for column, text in enumerate(headers, start=1):
        cell = ws.cell(row=1, column=column, value=text)
        cell.font = Font(name="DejaVu Sans", size=10, bold=True, color="FFFFFF")
        cell.fill = PatternFill("solid", fgColor="548235")
    rows = (
        ("P-100", "Pencils, box of 12", "A1", 40),
        ("P-110", "Ballpoint pens", "A1", 125),
        ("N-200", "Notebook A5", "B3", None),
        ("N-210", "Notebook A4", "B3", 18),
        ("S-300", "Stapler", "C2", 6),
    )
    for row, values in enumerate(rows, start=2):
        for column, value in enumerate(values, start=1):
            if value is None:
                continue
            cell = ws.cell(row=row, column=column, value=value)
            cell.font = Font(name="Liberation Mono" if column == 1 else "Liberation Sans", size=10)
    ws["D4"].font = Font(name="Liberation Sans", size=10, color="FF0000")
    ws.column_dimensions["B"].width = 24

    orders = wb.create_sheet("Orders")
    orders["A1"] = "Reorder below 10"
    orders["A1"].font = Font(name="Liberation Serif", size=14, underline="single", color="833C0B")
    orders["A3"], orders["B3"] = "S-300", 20
    orders["A3"].font = Font(name="Liberation Mono", size=10)
    orders["B3"].font = Font(name="Liberation Sans", size=10, bold=True)
    wb.create_sheet("Empty")
    wb.save(path)


def timetable(path):
    wb = Workbook()
    ws = wb.active
    ws.title = "Week"
    days = ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday")
    for column, day in enumerate(days, start=2):
        cell = ws.cell(row=1, column=column, value=day)
        cell.font = Font(name="Liberation Sans", size=11, bold=True, color="1F3864")
        cell.alignment = Alignment(horizontal="center")
    lessons = {
        ("09:00", 2): "Maths", ("09:00", 4): "Maths", ("10:00", 3): "Art",
        ("10:00", 6): "Music", ("11:00", 2): "History", ("11:00", 5): "Science",
    }
    for row, hour in enumerate(("09:00", "10:00", "11:00"), start=2):
        ws.cell(row=row, column=1, value=hour).font = Font(name="Liberation Mono", size=9)
        for column in range(2, 7):
            subject = lessons.get((hour, column))
            if subject:
                cell = ws.cell(row=row, column=column, value=subject)
                cell.font = Font(name="DejaVu Serif" if subject == "Art" else "Liberation Serif",
                                 size=12 if subject == "Maths" else 11, italic=subject == "Music",
                                 color="7030A0" if subject == "Science" else "000000")
    rooms = wb.create_sheet("Rooms")
    rooms["A1"], rooms["B1"] = "Subject", "Room"
    rooms["A1"].font = rooms["B1"].font = Font(name="Liberation Sans", size=10, bold=True)
    for row, (subject, room) in enumerate((("Maths", "12"), ("Art", "Studio"), ("Music", "Hall")), start=2):
        rooms.cell(row=row, column=1, value=subject).font = Font(name="Liberation Sans", size=10)
        rooms.cell(row=row, column=2, value=room).font = Font(name="Liberation Sans", size=10, color="2F5597")
    wb.save(path)


def convert(source, target_format, outdir):
    """Converts with a throwaway profile; the office process is ended by its pid if it lingers."""
    profile = tempfile.mkdtemp(prefix="fontvane-samples-profile-")
    try:
        office = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
             "--convert-to", target_format, "--outdir", outdir, source],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            office.wait(timeout=120)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()
            raise SystemExit(f"conversion of {source} to {target_format} did not finish")
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def main():
    os.makedirs(SAMPLES, exist_ok=True)
    budget(os.path.join(SAMPLES, "Household Budget.xlsx"))
    with tempfile.TemporaryDirectory(prefix="fontvane-samples-") as work:
        source = os.path.join(work, "Stationery Inventory.xlsx")
        inventory(source)
        convert(source, "xls", SAMPLES)
        source = os.path.join(work, "Class Timetable.xlsx")
        timetable(source)
        convert(source, "ods", SAMPLES)
    for name in sorted(os.listdir(SAMPLES)):
        print(name, os.path.getsize(os.path.join(SAMPLES, name)))


if __name__ == "__main__":
    main()
