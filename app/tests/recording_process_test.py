#!/usr/bin/env python3
"""Recording in a running Qalt: started by the settings, stopped and started again over RPC by an
independent msgpack-RPC client, its logs closed whole at SIGTERM.
Usage: recording_process_test.py PATH_TO_QALT"""

import os
import signal
import sys
import tempfile
import unittest

import qalt_process_test as qalt

HEADER = "VehicleName\tTimeStamp\tPOS_X\tPOS_Y\tPOS_Z\tQ_W\tQ_X\tQ_Y\tQ_Z\tImageFile"


def log_lines(folder):
    with open(os.path.join(folder, "vonrel_rec.txt"), encoding="latin-1") as f:
        return f.read()


class RecordingProcessTest(unittest.TestCase):
    def wait_for_rows(self, folder, rows):
        """Waits until the log holds `rows` lines after the header."""
        def enough():
            path = os.path.join(folder, "vonrel_rec.txt")
            return os.path.exists(path) and log_lines(folder).count("\n") > rows
        # The recording thread writes at its own pace.
        qalt.wait_until(enough, what=f"{rows} rows in {folder}", timeout=qalt.START_TIMEOUT_S)

    def recordings(self, base, count):
        """The recording folders once there are `count` of them, oldest first."""
        def listed():
            names = sorted(os.path.join(base, name) for name in os.listdir(base))
            return names if len(names) == count else None
        return qalt.wait_until(listed, what=f"{count} recording folders in {base}",
                               timeout=qalt.START_TIMEOUT_S)

    def test_settings_start_it_rpc_stops_and_restarts_it_and_sigterm_closes_it(self):
        with tempfile.TemporaryDirectory() as base:
            run = qalt.QaltProcess({"SimMode": "ComputerVision",
                                    "Recording": {"Enabled": True, "Folder": base,
                                                  "RecordInterval": 0.05}})
            try:
                client = qalt.QaltRpcTest().connect(run)
                try:
                    self.assertEqual(client.call("isRecording"), (None, True))
                    (first,) = self.recordings(base, 1)
                    self.wait_for_rows(first, 3)
                    self.assertEqual(client.call("stopRecording"), (None, None))
                    self.assertEqual(client.call("isRecording"), (None, False))
                    self.assertEqual(client.call("startRecording"), (None, None))
                    self.assertEqual(client.call("isRecording"), (None, True))
                    self.wait_for_rows(self.recordings(base, 2)[1], 1)
                finally:
                    client.close()
            finally:
                status = run.end(signal.SIGTERM)
            self.assertEqual(status, 0)
            for folder in self.recordings(base, 2):
                text = log_lines(folder)
                self.assertTrue(text.endswith("\n"), f"{folder}: {text[-80:]!r}")
                lines = text.split("\n")[:-1]
                self.assertEqual(lines[0], HEADER)
                for line in lines[1:]:
                    # The vehicle, its pose and an empty image column: nothing is cut short.
                    self.assertEqual(line.count("\t"), HEADER.count("\t"), line)
                    self.assertTrue(line.startswith("ComputerVision\t"), line)
                self.assertTrue(os.path.isdir(os.path.join(folder, "images")))


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
