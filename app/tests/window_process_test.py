#!/usr/bin/env python3
"""Qalt's window as the person at the screen meets it, on an Xvfb display of the test's own:
the window shows the camera's view as the renderer draws it for "simGetImages" (and nothing in
the no-display view), F1 and ";" show their panels where the layout puts them, a sub-window of the settings shows its depth image, a
settings dialog waits as a box until Enter dismisses it, the record button records, held keys
stay held (the car drives while Up is down and rolls to a stop once it is let go; the manual
camera rises while Page Up is down and stops when it is let go), and closing
the window ends the run with status 0. Without a display "-windowed" fails with a clear message,
and "-headless" keeps the window shut on one. Usage: window_process_test.py PATH_TO_QALT"""

import json
import os
import shutil
import signal
import sys
import tempfile
import unittest

import car_drive_process_test as car
import qalt_process_test as qalt
import window_support as window

# The window's default size and the HUD's layout margin, as the README gives them.
WIDTH, HEIGHT = 1280, 720
MARGIN = 10
CAMERA = "front_center"


def scene_request(kind=0):
    return {"camera_name": CAMERA, "image_type": kind, "pixels_as_float": False,
            "compress": False}


class WindowRun:
    """A Qalt with a window on the display, its client and its window."""

    def __init__(self, display, settings, env=None):
        self.display = display
        self.run = qalt.QaltProcess(settings, options=["-windowed"], display=display.name,
                                    env=env)
        try:
            self.client = qalt.QaltRpcTest().connect(self.run)
            self.window = window.wait_for(lambda: display.windows_of(self.run.proc.pid), bool,
                                          "Qalt showed no window")[0]
        except BaseException:
            self.run.close()
            raise

    def call(self, method, *params):
        error, result = self.client.call(method, *params)
        assert error is None, f"{method}{params!r}: {error}"
        return result

    def shot(self):
        return window.screenshot(self.display, self.window)

    def image(self, kind):
        result = self.call("simGetImages", [scene_request(kind)], "", False)[0]
        return window.from_bgr(result["width"], result["height"], result["image_data_uint8"])

    def press(self, *keys):
        window.focus(self.display, self.window)
        window.key(self.display, *keys)

    def end(self):
        self.client.close()
        return self.run.end(signal.SIGTERM)


# The dialog box's width and the colour of its edge.
BOX_WIDTH = 560
BOX_EDGE = (200, 200, 200)


def box_rows(shot):
    """The left ends of the rows that hold the dialog box's top or bottom edge."""
    edge = bytes(BOX_EDGE) * BOX_WIDTH
    found = []
    for y in range(shot.height):
        row = shot.rgb[y * shot.width * 3:(y + 1) * shot.width * 3]
        at = row.find(edge)
        if at >= 0 and at % 3 == 0:
            found.append(at // 3)
    return found


@unittest.skipIf(window.have_tools(), f"needs {window.have_tools()} for a display of its own")
class WindowProcessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = window.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, settings, env=None):
        run = WindowRun(self.display, settings, env)
        self.addCleanup(run.run.close)
        return run

    def assert_ends_cleanly(self, run):
        self.assertEqual(run.end(), 0)

    def test_the_window_shows_the_renderers_view_and_the_panels_in_their_places(self):
        # A still camera body looking at the world; its Scene images as large as the window.
        run = self.start({"SimMode": "ComputerVision", "RecordUIVisible": False,
                          "CameraDefaults": {"CaptureSettings": [
                              {"ImageType": 0, "Width": WIDTH, "Height": HEIGHT}]}})
        self.assertEqual((run.shot().width, run.shot().height), (WIDTH, HEIGHT))
        expected = run.image(0)
        # The lower half: no on-screen message or panel covers it.
        below = (0, HEIGHT // 2, WIDTH, HEIGHT // 2)

        def matching(shot):
            return shot.crop(*below).difference(expected.crop(*below))

        largest, share = window.wait_for(
            lambda: matching(run.shot()), lambda d: d[1] < 0.001,
            lambda d: f"the window's view differs from the renderer's: largest {d[0]}, "
                      f"share of pixels off {d[1]:.4f}")
        self.assertLessEqual(largest, 8)

        before = run.shot()
        run.press("F1")
        help_shown = window.wait_for(run.shot, lambda s: s.changed_box(before) is not None,
                                     "F1 changed no pixel")
        x0, y0, x1, y1 = help_shown.changed_box(before)
        # The help panel, centred.
        self.assertLess(abs((x0 + x1) / 2 - WIDTH / 2), 2, (x0, x1))
        self.assertLess(abs((y0 + y1) / 2 - HEIGHT / 2), 2, (y0, y1))

        run.press("semicolon")
        report_shown = window.wait_for(run.shot, lambda s: s.changed_box(help_shown) is not None,
                                       "; changed no pixel")
        x0, y0, x1, y1 = report_shown.changed_box(help_shown)
        # The report panel, at the top right.
        self.assertEqual((x1, y0), (WIDTH - MARGIN, MARGIN))
        self.assertGreater(x0, WIDTH / 2 - 1)

        # F1 again takes the help away; the report stays.
        run.press("F1")
        window.wait_for(run.shot, lambda s: s.crop(*below).difference(report_shown.crop(*below))[1]
                        > 0.001, "a second F1 left the help on")

        # The view keys switch what the window shows: "-" nothing, "f" the first person again.
        run.press("minus")
        window.wait_for(run.shot, lambda s: not any(s.crop(*below).rgb),
                        "the no-display view still shows the world")
        run.press("f")
        window.wait_for(lambda: matching(run.shot()), lambda d: d[1] < 0.001,
                        "the first-person view did not come back")
        self.assert_ends_cleanly(run)

    def test_a_sub_window_shows_its_cameras_depth_image(self):
        run = self.start({"SimMode": "ComputerVision", "RecordUIVisible": False,
                          "SubWindows": [{"WindowID": 0, "ImageType": 3, "Visible": True,
                                          "CameraName": CAMERA}]})
        depth = run.image(3)
        self.assertEqual((depth.width, depth.height), (256, 144))
        place = (MARGIN, HEIGHT - MARGIN - depth.height, depth.width, depth.height)
        shown = window.wait_for(lambda: run.shot().crop(*place),
                                lambda s: s.difference(depth)[1] < 0.001,
                                "sub-window 0 never showed the depth image")
        self.assertLessEqual(shown.difference(depth)[0], 8)
        # A depth image is grey: the same value in every channel.
        self.assertEqual(shown.rgb[0::3], shown.rgb[1::3])
        self.assertEqual(shown.rgb[1::3], shown.rgb[2::3])
        # "1" hides it again.
        run.press("1")
        window.wait_for(lambda: run.shot().crop(*place), lambda s: s.difference(depth)[1] > 0.1,
                        "1 left sub-window 0 on")
        self.assert_ends_cleanly(run)

    def test_a_settings_dialog_waits_as_a_box_until_enter_and_recording_is_a_click(self):
        run = self.start({"SimMode": "ComputerVision", "ViewMode": "Bogus"})
        # The box, 560 pixels wide in the middle, hides the view until it is dismissed; the run
        # goes on meanwhile.
        boxed = window.wait_for(run.shot, lambda s: box_rows(s), "no dialog box was shown")
        self.assertTrue(all(abs(x + BOX_WIDTH / 2 - WIDTH / 2) < 2 for x in box_rows(boxed)))
        self.assertEqual(run.call("ping"), True)
        run.press("Return")
        plain = window.wait_for(run.shot, lambda s: not box_rows(s), "Enter left the box on")
        # The record button sits at the bottom right; a click there records, and "REC" shows at
        # the top centre.
        self.assertFalse(run.call("isRecording"))
        window.click(self.display, run.window, WIDTH - MARGIN - 20, HEIGHT - MARGIN - 10)
        window.wait_for(lambda: run.call("isRecording"), bool, "the click did not record")
        recording = window.wait_for(run.shot, lambda s: s.changed_box(plain) is not None,
                                    "recording changed no pixel")
        top = recording.crop(0, 0, WIDTH, 3 * MARGIN + 20)
        self.assertIsNotNone(top.changed_box(plain.crop(0, 0, WIDTH, 3 * MARGIN + 20)))
        window.click(self.display, run.window, WIDTH - MARGIN - 20, HEIGHT - MARGIN - 10)
        window.wait_for(lambda: run.call("isRecording"), lambda on: not on,
                        "a second click did not stop the recording")
        self.assert_ends_cleanly(run)

    def test_the_car_drives_while_up_is_held_and_rolls_to_a_stop_when_it_is_let_go(self):
        # On the car tests' 5 km straight (a copy of the content with that level, which the
        # variable names), the clock four times as fast: a car rolls a long way.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        content = os.path.join(folder.name, "Content")
        shutil.copytree(car.CONTENT, content)
        level_path = os.path.join(content, "Maps", "Qalt.json")
        with open(level_path) as level_file:
            level = json.load(level_file)
        with open(level_path, "w") as level_file:
            json.dump(car.track_level(level), level_file)
        run = self.start({"SimMode": "Car", "ClockType": "SteppableClock", "ClockSpeed": 4,
                          "Vehicles": {"Car1": {"VehicleType": "PhysXCar", "X": car.START_X_M,
                                                "Y": 0, "Z": 0}}},
                         env={"QALT_CONTENT_DIR": content})

        def state():
            return run.call("getCarState", "")

        settled = window.wait_for(state, lambda s: abs(s["speed"]) < 0.05,
                                  lambda s: f"the car never settled: {s}")
        start_s = settled["timestamp"] * 1e-9
        window.focus(self.display, run.window)
        window.key(self.display, "Up", action="keydown")
        try:
            # Up held for two simulated seconds and until the car goes at 3 m/s (a slow game
            # loop may fall behind the clock): the throttle stays full the whole time (a
            # terminal's guess would have let it go after half a second).
            samples = []

            def held_and_driving(s):
                samples.append((s, run.call("getCarControls", "")["throttle"]))
                return s["timestamp"] * 1e-9 >= start_s + 2.0 and s["speed"] > 3.0

            window.wait_for(state, held_and_driving,
                            lambda s: f"the car never drove off while Up was held: {s}",
                            poll_s=0.05)
        finally:
            window.key(self.display, "Up", action="keyup")
        throttles = [throttle for _, throttle in samples]
        self.assertIn(1.0, throttles)
        self.assertEqual(set(throttles[throttles.index(1.0):]), {1.0}, throttles)
        # Let go: no throttle and no brake, and the car rolls to a stop.
        controls = window.wait_for(lambda: run.call("getCarControls", ""),
                                   lambda c: c["throttle"] == 0.0, "the throttle stayed on")
        self.assertEqual(controls["brake"], 0.0)
        window.wait_for(state, lambda s: abs(s["speed"]) < 0.1,
                        lambda s: f"the car never rolled to a stop: {s}")
        self.assert_ends_cleanly(run)

    def test_the_manual_camera_moves_while_page_up_is_held_and_stops_when_let_go(self):
        run = self.start({"SimMode": "Car", "ViewMode": "Manual"})

        def height_and_time():
            z = run.call("simGetObjectPose", "ExternalCamera")["position"]["z_val"]
            return z, run.call("getCarState", "")["timestamp"] * 1e-9

        start_z, _ = height_and_time()
        window.focus(self.display, run.window)
        window.key(self.display, "Page_Up", action="keydown")
        try:
            # NED z: rising is going down in z, at every sample while the key is held.
            samples = []

            def risen(sample):
                samples.append(sample)
                return sample[0] < start_z - 1.0

            window.wait_for(height_and_time, risen, "the camera never rose", poll_s=0.05)
        finally:
            window.key(self.display, "Page_Up", action="keyup")
        moving = [z for z, _ in samples if z < start_z]
        self.assertEqual(moving, sorted(moving, reverse=True), "the camera stopped while held")
        # Let go: it stays where it stopped.
        _, let_go_s = height_and_time()
        stopped = window.wait_for(height_and_time, lambda s: s[1] > let_go_s + 0.5,
                                  "half a simulated second never passed")
        later = window.wait_for(height_and_time, lambda s: s[1] > stopped[1] + 0.5,
                                "half a simulated second never passed")
        self.assertEqual(later[0], stopped[0])
        self.assert_ends_cleanly(run)

    def test_closing_the_window_ends_the_run_with_status_0(self):
        run = self.start({"SimMode": "ComputerVision"})
        window.request_close(self.display, run.window)
        status = run.run.proc.wait(timeout=qalt.START_TIMEOUT_S)
        run.client.close()
        self.assertEqual(status, 0)

    def test_headless_keeps_the_window_shut_even_with_a_display(self):
        run = qalt.QaltProcess({"SimMode": "ComputerVision"}, options=["-headless"],
                               display=self.display.name)
        try:
            client = qalt.QaltRpcTest().connect(run)
            client.close()
            # The window opens before the RPC server listens: by now it would be there.
            self.assertEqual(self.display.windows_of(run.proc.pid), [])
        finally:
            status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)


class WithoutDisplayTest(unittest.TestCase):
    def test_windowed_without_a_display_ends_with_a_message_saying_so(self):
        cases = [(None, "-windowed needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is "
                        "set"),
                 # A display nothing answers on.
                 (":9999", 'cannot open a window on the display ":9999"')]
        for display, message in cases:
            with self.subTest(display=display):
                run = qalt.QaltProcess({"SimMode": "ComputerVision"}, options=["-windowed"],
                                       display=display)
                try:
                    status = run.proc.wait(timeout=qalt.START_TIMEOUT_S)
                    error = run.stderr.text()
                finally:
                    run.close()
                self.assertNotEqual(status, 0)
                self.assertIn(message, error)

    def test_a_display_that_does_not_answer_leaves_the_run_headless_with_a_warning(self):
        run = qalt.QaltProcess({"SimMode": "ComputerVision"}, display=":9999")
        try:
            client = qalt.QaltRpcTest().connect(run)
            self.assertEqual(client.call("ping"), (None, True))
            client.close()
            run.proc.send_signal(signal.SIGTERM)
            status = run.proc.wait(timeout=qalt.EXIT_TIMEOUT_S)
            error = run.stderr.text()
        finally:
            run.close()
        self.assertEqual(status, 0)
        self.assertIn('cannot open a window on the display ":9999"', error)
        self.assertIn("running without a window", error)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
