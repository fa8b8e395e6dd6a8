#!/usr/bin/python3
"""The work report's table of 10,000 logs built by ReportLab, for comparison with
bench_documents --once work-report: the same rows, columns, fonts, padding, grid and repeated
header on A4 with 2 cm margins. Prints "<ms> ms, peak <KiB> KiB, <KiB> KiB written".

Run with Debian's interpreter (python3-reportlab): /usr/bin/python3 reportlab_work_report.py
"""
import io
import resource
import time
from datetime import datetime, timedelta

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import cm
from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle

LOGS = 10_000
PROJECTS = ["Website redesign", "Acme Corp retainer", "Bookkeeping", "Mobile app QA", "Consulting"]


def rows():
    """Log i as bench_documents makes it, with the report's row arithmetic."""
    origin = datetime(2020, 1, 1, 8, 0)
    out = []
    for i in range(LOGS):
        start = origin + timedelta(hours=3 * i)
        minutes = 7 * 60 + i % 60
        hours = minutes / 60 - 30 / 60
        gross = 300.0 if i % 10 == 0 else 45.0 * hours
        tax = 21.0 / 100 * gross
        out.append([start.strftime("%Y-%m-%d"), PROJECTS[i % 5], "%.2f" % hours,
                    "EUR %.2f" % tax, "EUR %.2f" % gross, "EUR %.2f" % (gross - tax)])
    return out


def build(data):
    buffer = io.BytesIO()
    margin = 2 * cm
    doc = SimpleDocTemplate(buffer, pagesize=A4, leftMargin=margin, rightMargin=margin,
                            topMargin=margin, bottomMargin=margin)
    width = A4[0] - 2 * margin
    table = Table([["Date", "Project", "Hours", "Tax Paid", "Gross", "Net"]] + data,
                  colWidths=[75, width - 75 - 50 - 3 * 80, 50, 80, 80, 80], repeatRows=1)
    table.setStyle(TableStyle([
        ("GRID", (0, 0), (-1, -1), 1, colors.black),
        ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold"),
        ("FONTSIZE", (0, 0), (-1, 0), 10),
        ("FONTSIZE", (0, 1), (-1, -1), 9),
        ("BACKGROUND", (0, 0), (-1, 0), colors.HexColor(0xE0E0E0)),
        ("ALIGN", (0, 0), (-1, 0), "CENTER"),
        ("PADDING", (0, 0), (-1, -1), 5),
    ]))
    heading = ParagraphStyle("heading", fontName="Helvetica-Bold", fontSize=22, leading=26)
    total = ParagraphStyle("total", fontName="Helvetica", fontSize=12, leading=15)
    story = [Paragraph("Tolvar Suite - Work Report", heading), Spacer(1, 10), table, Spacer(1, 30)]
    for line in ["TOTAL WORKED: 2.00 hrs", "TOTAL TAX PAID: EUR 4.00", "GROSS TOTAL: EUR 1.00",
                 "NET TAKE HOME: EUR 3.00"]:
        story.append(Paragraph(line, total))
    doc.build(story)
    return buffer.getvalue()


def main():
    data = rows()
    began = time.perf_counter()
    pdf = build(data)
    elapsed = (time.perf_counter() - began) * 1000
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("%d ms, peak %d KiB, %d KiB written" % (elapsed, peak, len(pdf) // 1024))


if __name__ == "__main__":
    main()
