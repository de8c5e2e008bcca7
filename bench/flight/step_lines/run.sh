#!/usr/bin/env bash
# Counts the cache lines a hovering drone's step brings in from beyond one core's L2, by function:
# runs the build's fleet_step_lines under callgrind's cache simulation (L1 32 kB, last level
# 512 kB), collecting only the measured steps. A measuring tool only, which needs valgrind.
#   bench/flight/step_lines/run.sh <build folder> <output file> [drones steps]   (default 100 20)
# Prints the lines per drone-step in all, read and written, the instructions, and the functions
# (their own lines, not their callees') that bring in most; the output file keeps the rest for
# callgrind_annotate (e.g. --auto=yes for the source lines).
set -euo pipefail
build="$1" out="$2" drones="${3:-100}" steps="${4:-20}"
valgrind --tool=callgrind --cache-sim=yes --D1=32768,8,64 --LL=524288,8,64 --I1=65536,4,64 \
  --toggle-collect='*measuredSteps*' --callgrind-out-file="$out" \
  "$build/bench/flight/fleet_step_lines" "$drones" "$steps" 2>/dev/null
callgrind_annotate --auto=no --show=DLmr,DLmw,Ir --sort=DLmr --threshold=99 "$out" \
    2>/dev/null | python3 -c '
import re, sys
drone_steps = int(sys.argv[1]) * int(sys.argv[2])
def number(text):
    return 0 if text == "." else int(text.replace(",", ""))
rows, total = [], None
for line in sys.stdin:
    fields = re.sub(r"\([^)]*%\)", "", line).split(None, 3)
    if len(fields) < 4 or not re.match(r"^[\d,.]+$", fields[0]):
        continue
    reads, writes, instructions = (number(f) for f in fields[:3])
    if "PROGRAM TOTALS" in fields[3]:
        total = (reads, writes, instructions)
    else:
        rows.append((reads + writes, fields[3].split(" [")[0].strip()))
reads, writes, instructions = total
print(f"per drone-step: {(reads + writes) / drone_steps:.1f} lines from beyond L2 "
      f"({reads / drone_steps:.1f} read, {writes / drone_steps:.1f} written), "
      f"{instructions / drone_steps:.0f} instructions")
for lines, where in sorted(rows, reverse=True)[:30]:
    print(f"{lines / drone_steps:7.2f}  {where[:110]}")' "$drones" "$steps"
