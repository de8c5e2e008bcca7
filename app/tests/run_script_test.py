#!/usr/bin/env python3
"""scripts/run as on a machine without the test tools: it sets up, configures and builds Qalt
and starts it without calling node or npm, and without the packages only the tests need
(GoogleTest, Google Benchmark). It runs on a copy of the checkout whose cmake is a stand-in
that configures for real, with those packages hidden, and records the build instead of running
it. Usage: run_script_test.py SOURCE_DIR CMAKE"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
CMAKE = None

# A stand-in for a command: it records how it was called and fails.
REFUSED = """#!/bin/sh
echo "$(basename "$0") $*" >> "{log}"
exit 1
"""
# cmake: a configure runs the real one with the test-only packages hidden; a build writes a
# Qalt that says it ran, where the build would have put it.
CMAKE_STAND_IN = """#!/bin/sh
echo "cmake $*" >> "{log}"
if [ "$1" = --build ]; then
  mkdir -p "$2/app"
  printf '#!/bin/sh\\necho "Qalt ran with: $*"\\n' > "$2/app/Qalt"
  chmod +x "$2/app/Qalt"
  exit 0
fi
exec "{cmake}" "$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
"""


def write_program(path, text):
    with open(path, "w") as program:
        program.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunScriptTest(unittest.TestCase):
    def test_run_builds_and_starts_qalt_without_any_test_tool(self):
        with tempfile.TemporaryDirectory() as folder:
            # The checkout as a fresh clone has it: its folders, each file a link to the real
            # one, without build folders or installed npm packages.
            def left_out(path, names):
                fresh = {"node_modules", "__pycache__", ".git"}
                return [n for n in names if n in fresh or
                        (path == SOURCE and n.startswith("build"))]

            checkout = os.path.join(folder, "checkout")
            shutil.copytree(SOURCE, checkout, ignore=left_out, copy_function=os.symlink)
            tools = os.path.join(folder, "tools")
            os.mkdir(tools)
            log = os.path.join(folder, "calls.log")
            for name in ("node", "nodejs", "npm", "npx", "apt-get", "sudo"):
                write_program(os.path.join(tools, name), REFUSED.format(log=log))
            write_program(os.path.join(tools, "cmake"),
                          CMAKE_STAND_IN.format(log=log, cmake=CMAKE))
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])

            done = subprocess.run([os.path.join(checkout, "scripts", "run"), "--help"],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  env=env, timeout=600)
            with open(log) as calls_file:
                calls = calls_file.read().splitlines()
            build = os.path.join(checkout, "build-release")
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr + "\n".join(calls))
            self.assertEqual(done.stdout.splitlines()[-1], "Qalt ran with: --help")
            self.assertEqual([call.split()[0] for call in calls], ["cmake", "cmake"], calls)
            self.assertIn(f"--build {build}", calls[1])
            self.assertIn("--target Qalt", calls[1])
            # Only Qalt is built, from no test-only library.
            graph = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                                   capture_output=True, text=True, check=True).stdout
            programs = [line.split(":")[0] for line in graph.splitlines()
                        if "CXX_EXECUTABLE_LINKER" in line]
            self.assertEqual(programs, ["app/Qalt"])
            inputs = subprocess.run(["ninja", "-C", build, "-t", "inputs", "app/Qalt"],
                                    capture_output=True, text=True, check=True).stdout
            for library in ("gtest", "gmock", "benchmark"):
                self.assertNotIn(library, inputs)


if __name__ == "__main__":
    SOURCE, CMAKE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
