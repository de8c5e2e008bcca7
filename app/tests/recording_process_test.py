#!/usr/bin/env python3
"""Recording in a running Qalt: started by the settings, stopped and started again over RPC by an
independent msgpack-RPC client, its logs closed whole at SIGTERM, and every row on disk as it is
written, so a SIGKILL loses none, in each sim mode.
Usage: recording_process_test.py PATH_TO_QALT"""

import os
import signal
import sys
import tempfile
import unittest

import qalt_process_test as qalt

HEADER = "VehicleName\tTimeStamp\tPOS_X\tPOS_Y\tPOS_Z\tQ_W\tQ_X\tQ_Y\tQ_Z\tImageFile"
CAR_COLUMNS = "Throttle\tSteering\tBrake\tGear\tHandbrake\tRPM\tSpeed\t"
WIDTH, HEIGHT = 16, 12
# Per row an uncompressed scene image and a float depth image: files whose whole size is known.
IMAGE_SIZES = {".ppm": len(f"P6\n{WIDTH} {HEIGHT}\n255\n") + 3 * WIDTH * HEIGHT,
               ".pfm": len(f"Pf\n{WIDTH} {HEIGHT}\n-1\n") + 4 * WIDTH * HEIGHT}
# Each sim mode with its default vehicle.
MODES = [("Multirotor", "SimpleFlight"), ("Car", "PhysXCar"),
         ("ComputerVision", "ComputerVision")]


def log_lines(folder):
    with open(os.path.join(folder, "vonrel_rec.txt"), encoding="latin-1") as f:
        return f.read()


def image_recording_settings(mode, vehicle, base):
    """Settings of a recording of `vehicle` in `mode` into `base`, started with the simulation,
    with the two images of IMAGE_SIZES in each row."""
    return {"SimMode": mode,
            "CameraDefaults": {"CaptureSettings": [
                {"ImageType": kind, "Width": WIDTH, "Height": HEIGHT} for kind in (0, 1)]},
            "Recording": {"Enabled": True, "Folder": base, "RecordInterval": 0.05, "Cameras": [
                {"CameraName": "0", "ImageType": 0, "PixelsAsFloat": False, "Compress": False,
                 "VehicleName": vehicle},
                {"CameraName": "0", "ImageType": 1, "PixelsAsFloat": True, "Compress": False,
                 "VehicleName": vehicle}]}}


def clock_ms(client, vehicle):
    """The simulation clock now, in the milliseconds of the log's "TimeStamp", as an image's
    time stamp gives it."""
    error, images = client.call("simGetImages", [{"camera_name": "0", "image_type": 0,
                                                  "pixels_as_float": False, "compress": True}],
                                vehicle, False)
    assert error is None, error
    return images[0]["time_stamp"] // 1000000


def whole_rows(folder):
    """The rows of the log that end with their line feed, after the header; [] before the
    header is there."""
    path = os.path.join(folder, "vonrel_rec.txt")
    if not os.path.exists(path):
        return []
    return log_lines(folder).split("\n")[1:-1]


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

    def test_every_row_is_on_disk_as_it_is_written_so_a_sigkill_loses_none(self):
        for mode, vehicle in MODES:
            with self.subTest(mode), tempfile.TemporaryDirectory() as base:
                run = qalt.QaltProcess(image_recording_settings(mode, vehicle, base))
                try:
                    client = qalt.QaltRpcTest().connect(run)
                    try:
                        (folder,) = self.recordings(base, 1)
                        # Three times: a row of a pass after the clock was read reaches the disk
                        # while Qalt runs, not once a buffer fills.
                        for _ in range(3):
                            since = clock_ms(client, vehicle)
                            qalt.wait_until(
                                lambda: whole_rows(folder),
                                lambda rows: rows and int(rows[-1].split("\t")[1]) >= since,
                                lambda rows: f"{mode}: no row at or after {since} ms on disk; "
                                             f"the last is {rows[-1:]}; saw {run.seen}")
                        seen = whole_rows(folder)
                    finally:
                        client.close()
                    run.proc.kill()
                    run.proc.wait()
                finally:
                    run.close()
                text = log_lines(folder)
                # Whole rows only, and none of those already on disk lost.
                self.assertTrue(text.endswith("\n"), f"{mode}: {text[-120:]!r}")
                lines = text.split("\n")[:-1]
                header = HEADER.replace("ImageFile", CAR_COLUMNS + "ImageFile") \
                    if mode == "Car" else HEADER
                self.assertEqual(lines[0], header)
                rows = lines[1:]
                self.assertEqual(rows[:len(seen)], seen)
                images = os.path.join(folder, "images")
                times = []
                for row in rows:
                    columns = row.split("\t")
                    self.assertEqual(len(columns), header.count("\t") + 1, row)
                    self.assertEqual(columns[0], vehicle, row)
                    times.append(int(columns[1]))
                    names = columns[-1].split(";")
                    self.assertEqual([os.path.splitext(name)[1] for name in names],
                                     [".ppm", ".pfm"], row)
                    for name in names:
                        # Written whole before the row that names it.
                        path = os.path.join(images, name)
                        self.assertTrue(os.path.isfile(path), f"{mode}: {row}")
                        self.assertEqual(os.path.getsize(path),
                                         IMAGE_SIZES[os.path.splitext(name)[1]], name)
                self.assertEqual(times, sorted(times))


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
