#!/usr/bin/env python3
"""Prints the "BENCH|figure|ours|reference|unit|target[|details]" lines read from stdin as one table.

target: "ratio<=X" (ours / reference), "<=X" (ours, in the figure's unit), or "-" (reported only); a target
in words ("<= position store's write / 10") is shown and not judged.
details (optional): "key=value;..." from a benchmark that measured in paired rounds:
  ratio=R       the median of the rounds' ratios (ours / reference of the same round); the target is judged
                on it instead of on the ratio of the two medians
  spread=L-H    the lowest and the highest of those ratios
  rounds=N      how many rounds
ours and reference are then the medians over the rounds.
A value of -1 is a benchmark's "not measured"; any other negative value is a figure (a memory growth below
zero, say)."""
import sys

NOT_MEASURED = -1.0


def number(text):
    """The target's bound, or None for a target given in words (reported, not judged)."""
    try:
        return float(text)
    except ValueError:
        return None


rows = []
for line in sys.stdin:
    parts = line.rstrip("\n").split("|")
    if len(parts) not in (6, 7):
        continue
    _, figure, ours, reference, unit, target = parts[:6]
    details = {}
    if len(parts) == 7:
        for item in parts[6].split(";"):
            key, _, value = item.partition("=")
            details[key.strip()] = value.strip()
    ours_v = float(ours)
    ref_v = None if reference == "-" else float(reference)
    ratio = ours_v / ref_v if ref_v and ours_v >= 0 else None
    if "ratio" in details and ratio is not None:
        ratio = float(details["ratio"])
    verdict = ""
    if ours_v == NOT_MEASURED or (reference != "-" and (ref_v is None or ref_v < 0)):
        verdict = "NOT MEASURED"
    elif target.startswith("ratio<=") and number(target[7:]) is not None:
        verdict = "met" if ratio is not None and ratio <= number(target[7:]) else "MISSED"
    elif target.startswith("<=") and number(target[2:]) is not None:
        verdict = "met" if ours_v <= number(target[2:]) else "MISSED"
    spread = ""
    if "spread" in details:
        spread = details["spread"].replace("-", " to ", 1)
        if "rounds" in details:
            spread += f" ({details['rounds']} rounds)"
    rows.append([figure, f"{ours_v:.1f} {unit}", "-" if ref_v is None else f"{ref_v:.1f} {unit}",
                 "-" if ratio is None else f"{ratio:.2f}", spread or "-",
                 target.replace("ratio", "ratio ").replace("<=", "≤ "), verdict])

header = ["figure", "ours", "reference", "ratio", "ratio spread", "target", "verdict"]
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
print("  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip())
print("  ".join("-" * w for w in widths))
for r in rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
met = sum(1 for r in rows if r[-1] == "met")
judged = sum(1 for r in rows if r[-1] in ("met", "MISSED"))
if judged:
    print(f"\n{met} of {judged} targets met (ratios judged on the median of their rounds)"
          + (f"; missed: {', '.join(r[0] for r in rows if r[-1] == 'MISSED')}" if met < judged else ""))
