#!/usr/bin/env python3
"""Prints the "BENCH|figure|ours|reference|unit|target" lines read from stdin as one table.

target: "ratio<=X" (ours / reference), "<=X" (ours, in the figure's unit), or "-" (reported only)."""
import sys

rows = []
for line in sys.stdin:
    parts = line.rstrip("\n").split("|")
    if len(parts) != 6:
        continue
    _, figure, ours, reference, unit, target = parts
    ours_v = float(ours)
    ref_v = None if reference == "-" else float(reference)
    ratio = ours_v / ref_v if ref_v and ours_v >= 0 else None
    verdict = ""
    if ours_v < 0 or (reference != "-" and (ref_v is None or ref_v < 0)):
        verdict = "NOT MEASURED"
    elif target.startswith("ratio<="):
        verdict = "met" if ratio is not None and ratio <= float(target[7:]) else "MISSED"
    elif target.startswith("<="):
        verdict = "met" if ours_v <= float(target[2:]) else "MISSED"
    rows.append([figure, f"{ours_v:.1f} {unit}", "-" if ref_v is None else f"{ref_v:.1f} {unit}",
                 "-" if ratio is None else f"{ratio:.2f}", target.replace("ratio", "ratio ").replace("<=", "≤ "),
                 verdict])

header = ["figure", "ours", "reference", "ratio", "target", ""]
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
print("  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip())
print("  ".join("-" * w for w in widths))
for r in rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
