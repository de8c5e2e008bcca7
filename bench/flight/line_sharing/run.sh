#!/usr/bin/env bash
# Counts which cache lines the stepping threads share: builds this tree's corelib and the drones
# world with gcc's thread-sanitizer hooks fed to line_sharing_runtime.cc, in a scratch folder, and
# runs it. Not part of the build; a measuring tool only.
#   bench/flight/line_sharing/run.sh <scratch folder> [drones threads steps]   (default 500 15 20)
# Prints the lines a drone's step touches and writes, the misses another thread caused per
# drone-step, and the code where the misses on other drones' lines or outside the steps happened;
# <scratch folder>/lines.txt lists every line written and touched by several threads or steps.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
scratch="$(mkdir -p "$1" && cd "$1" && pwd)"
drones="${2:-500}" threads="${3:-15}" steps="${4:-20}"
tool="$here/bench/flight/line_sharing"

rm -rf "$scratch/src"
mkdir -p "$scratch/src"
(cd "$here" && git ls-files -z | tar --null -T - -c) | tar -x -C "$scratch/src"
# Each drone's step tells the runtime which drone it is.
python3 - "$scratch/src/corelib/physics/physics_world.cc" <<'PY'
import sys
path = sys.argv[1]
s = open(path).read()
step = "    SteppedObject* member = members[first + k];\n"
if step not in s:
    sys.exit("run.sh: physics_world.cc no longer has the drone step this tool marks")
s = s.replace(step, step + "    linetrace_task_begin(k);\n"
              "    struct End { ~End() { linetrace_task_end(); } } end_task;\n", 1)
s = s.replace("namespace qalt {\n", 'extern "C" void linetrace_task_begin(size_t);\n'
              'extern "C" void linetrace_task_end();\nnamespace qalt {\n', 1)
open(path, "w").write(s)
PY
cat >> "$scratch/src/bench/flight/CMakeLists.txt" <<CMAKE
add_executable(line_sharing "$tool/line_sharing_main.cc" "$tool/line_sharing_runtime.cc")
target_link_libraries(line_sharing PRIVATE corelib_firmware)
CMAKE
cat > "$scratch/compile.sh" <<'SH'
#!/bin/bash
# The hooks go into every compile but the runtime's own.
for a in "$@"; do
  case "$a" in *line_sharing_runtime.cc) exec "$@" ;; esac
done
for a in "$@"; do
  [ "$a" = "-c" ] && exec "$@" -fsanitize=thread --param tsan-instrument-func-entry-exit=0 -Wno-tsan
done
exec "$@"
SH
chmod +x "$scratch/compile.sh"
cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$scratch/compile.sh" >/dev/null
cmake --build "$scratch/build" --parallel "${QALT_JOBS:-4}" --target line_sharing >/dev/null
exe="$scratch/build/bench/flight/line_sharing"
"$exe" "$drones" "$threads" "$steps" "$scratch/lines.txt"
python3 - "$exe" "$scratch/lines.txt.pcs" <<'PY'
import collections, subprocess, sys
exe, pcs_file = sys.argv[1], sys.argv[2]
counts = collections.Counter()
for line in open(pcs_file):
    pc, kind, n = line.split()
    counts[(pc, int(kind))] += int(n)
top = counts.most_common(20)
pcs = sorted({pc for (pc, _), _ in top})
out = subprocess.run(["addr2line", "-f", "-C", "-e", exe] + ["0x" + pc for pc in pcs],
                     capture_output=True, text=True).stdout.split("\n")
name = {pc: out[2 * i] for i, pc in enumerate(pcs)}
kinds = {2: "another drone's, read", 3: "another drone's, write", 4: "outside the steps, read",
         5: "outside the steps, write"}
print("misses in all of the recorded steps, by code:")
for (pc, kind), n in top:
    print(f"{n:8d}  {kinds[kind]:26s} {name[pc][:100]}")
PY
