#!/usr/bin/env python3
"""Runs the built Qalt executable as a user would: settings on the command line, the on-screen
lines on stdout, and a signal to end it. Usage: qalt_process_test.py PATH_TO_QALT"""

import json
import os
import queue
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import msgpack

QALT = None
# Generous: a loaded machine may be slow to start; the run itself ends at the first frame after
# the signal.
START_TIMEOUT_S = 60
EXIT_TIMEOUT_S = 10
# What the acceptance asks of a clean end on SIGTERM.
TERM_EXIT_S = 2
# The pause between two reads of a condition that is waited for.
POLL_S = 0.05


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port(kind=socket.SOCK_STREAM):
    """A port of the socket kind that nothing is bound to now, below the kernel's range for
    outgoing connections: a client retrying a connect to a port in that range while nothing
    listens can be given the same port as its own and connect to itself."""
    chooser = random.SystemRandom()
    low = max(_ephemeral_low(), 10001)
    for _ in range(1000):
        port = chooser.randrange(10000, low)
        with socket.socket(socket.AF_INET, kind) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below the ephemeral range")


def xyz(record):
    """The [x, y, z] of a vector record of the RPC methods."""
    return [record[k] for k in ("x_val", "y_val", "z_val")]


def speed(kinematics):
    """The speed (m/s) of a kinematics record of the RPC methods."""
    return sum(v * v for v in xyz(kinematics["linear_velocity"])) ** 0.5


def wait_until_landed_at_rest(client, vehicle="", timeout=START_TIMEOUT_S):
    """The [x, y, z] of the drone once it lies still on the ground (below its NED origin)."""
    def kinematics():
        error, result = client.call("simGetGroundTruthKinematics", vehicle)
        assert error is None, error
        return result

    rest = wait_until(kinematics, lambda k: speed(k) < 1e-3 and k["position"]["z_val"] > 0.5,
                      lambda k: f"never came to rest: {k}", timeout)
    return xyz(rest["position"])


def wait_until(read, done=bool, what="the condition", timeout=START_TIMEOUT_S, poll_s=POLL_S):
    """The first value of read() that done() accepts, read again every poll_s seconds; once
    timeout seconds have passed, an AssertionError saying what (a text, or a function of the last
    value read)."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if done(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(what(value) if callable(what) else what)
        time.sleep(poll_s)


class PortTaken(AssertionError):
    """The run's RPC port was taken by another program before the run could serve on it."""


class RpcClient:
    """An independent msgpack-RPC client over a plain socket. Requests may be pipelined: send
    returns the message id, and reply waits for that one's answer, keeping any that come first."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=START_TIMEOUT_S)
        if self.sock.getsockname() == self.sock.getpeername():
            self.sock.close()
            raise ConnectionError(f"the connection to port {port} reached itself")
        self.unpacker = msgpack.Unpacker(raw=False)
        self.next_id = 0
        self.early = {}

    def send(self, method, *params):
        """Sends a request without waiting; its message id."""
        self.next_id += 1
        self.sock.sendall(msgpack.packb([0, self.next_id, method, list(params)]))
        return self.next_id

    def reply(self, msgid, timeout=START_TIMEOUT_S):
        """(error, result) of the request sent as msgid."""
        self.sock.settimeout(timeout)
        try:
            while msgid not in self.early:
                for reply in self.unpacker:
                    kind, answered, error, result = reply
                    assert kind == 1, reply
                    self.early[answered] = (error, result)
                if msgid in self.early:
                    break
                chunk = self.sock.recv(1 << 20)
                if not chunk:
                    raise ConnectionError("the server closed the connection")
                self.unpacker.feed(chunk)
        finally:
            self.sock.settimeout(START_TIMEOUT_S)
        return self.early.pop(msgid)

    def call(self, method, *params):
        """(error, result) of one request."""
        return self.reply(self.send(method, *params))

    def close(self):
        self.sock.close()


# Every Qalt this test program started, for the report of a test that fails.
_RUNS = []
# The lines of each stream a failure report shows, the last ones: a sanitizer's or a crash's
# report is at the end.
REPORT_LINES = 300


class OutputStream:
    """One output stream of a run, read to its end on a thread: every line is kept, and handed
    in order to whoever waits for lines."""

    def __init__(self, pipe):
        self.kept = []
        self.lines = queue.Queue()
        self.ended = threading.Event()
        self._reader = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._reader.start()

    def _read(self, pipe):
        try:
            for line in pipe:
                line = line.rstrip("\n")
                self.kept.append(line)
                self.lines.put(line)
        except (OSError, ValueError):
            pass  # closed under the reader
        finally:
            self.lines.put(None)
            self.ended.set()

    def next_line(self, text, seen):
        """The next line holding text, every line taken on the way appended to seen; an
        AssertionError when none comes in time or the stream ends first."""
        while True:
            try:
                line = self.lines.get(timeout=START_TIMEOUT_S)
            except queue.Empty:
                raise AssertionError(f"no line with {text!r} in time; saw {seen}")
            if line is None:
                raise AssertionError(f"Qalt ended before {text!r}; saw {seen}")
            seen.append(line)
            if text in line:
                return line

    def text(self, timeout=EXIT_TIMEOUT_S):
        """All of the stream, once it has ended (the run must be over)."""
        if not self.ended.wait(timeout):
            raise AssertionError("Qalt's output did not end")
        return "".join(line + "\n" for line in self.kept)


class QaltProcess:
    """One Qalt run in its own home folder, with both output streams read line by line on
    threads and kept whole: a test that fails shows them (see QaltTestResult). `lines` and
    `seen` are standard output's, as wait_for_line takes them."""

    def __init__(self, settings, program=None, stdin=subprocess.DEVNULL, options=(),
                 display=None, env=None, cwd=None, cpus=None, fps=100, preexec_fn=None):
        """settings: the "-settings=" JSON, to which a free "ApiServerPort" and the current
        "SettingsVersion" are added unless given; None passes no "-settings=". Standard input is
        nothing unless given: a run that inherited the test's terminal would read keys from it.
        Headless unless a display (an X display name, such as the test's own Xvfb's) is given:
        the developer's display is never used. `options` follow the settings and the frame rate
        on the command line. env: variables to add (QALT_CONTENT_DIR is unset unless given).
        With cpus (a set of processor numbers) the run and every thread it makes are kept to
        those processors. fps is the game loop's frame rate; preexec_fn runs in the child before
        Qalt starts (to set its resource limits, say)."""
        arguments = [os.path.abspath(program or QALT)]
        self.port = None
        if settings is not None:
            settings = dict({"SettingsVersion": 1.2, "ApiServerPort": free_port()}, **settings)
            self.port = settings["ApiServerPort"]
            arguments.append("-settings=" + json.dumps(settings))
        arguments += [f"-fps={fps}", *options]
        self.home = tempfile.TemporaryDirectory()
        environment = dict(os.environ, HOME=self.home.name)
        for variable in ("QALT_CONTENT_DIR", "DISPLAY", "WAYLAND_DISPLAY"):
            environment.pop(variable, None)
        if display is not None:
            environment["DISPLAY"] = display
        environment.update(env or {})
        def prepare():
            if cpus:
                os.sched_setaffinity(0, cpus)
            if preexec_fn is not None:
                preexec_fn()

        self.proc = subprocess.Popen(
            arguments, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=environment, cwd=cwd,
            preexec_fn=prepare if cpus or preexec_fn is not None else None)
        self.ended_at = None
        self.stdout = OutputStream(self.proc.stdout)
        self.stderr = OutputStream(self.proc.stderr)
        self.lines = self.stdout.lines
        self.seen = []
        self.errors_seen = []
        _RUNS.append(self)

    def wait_for_line(self, text):
        """The next standard output line holding text."""
        return self.stdout.next_line(text, self.seen)

    def wait_for_error_line(self, text):
        """The next standard error line holding text."""
        return self.stderr.next_line(text, self.errors_seen)

    def end(self, signum, timeout=EXIT_TIMEOUT_S):
        self.proc.send_signal(signum)
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # The readers see the end of both streams once the process is gone.
        for stream in (self.stdout, self.stderr):
            stream.ended.wait(EXIT_TIMEOUT_S)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.home.cleanup()
        if self.ended_at is None:
            self.ended_at = time.monotonic()

    def report(self):
        """What this run printed, the end of each stream, and how it ended."""
        status = self.proc.poll()
        if status is None:
            ending = "still running"
        elif status < 0:
            ending = f"ended by {signal.Signals(-status).name}"
        else:
            ending = f"exit status {status}"
        text = f"--- Qalt (pid {self.proc.pid}, {ending}): {' '.join(self.proc.args)[:300]}\n"
        for name, stream in (("standard output", self.stdout), ("standard error", self.stderr)):
            kept = list(stream.kept)
            shown = kept[-REPORT_LINES:]
            cut = f", the last {len(shown)} of {len(kept)} lines" if len(shown) < len(kept) else ""
            text += f"--- its {name}{cut}:\n" + "".join(line + "\n" for line in shown)
        return text


class QaltTestResult(unittest.TextTestResult):
    """Adds to the report of a failed test what every Qalt that ran during it printed, once per
    test, so that a crash's or a sanitizer's report is not lost."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._since = time.monotonic()
        self._shown = set()

    def _add_output(self, entries):
        runs = [run for run in _RUNS if id(run) not in self._shown and
                (run.ended_at is None or run.ended_at >= self._since)]
        if runs and entries:
            self._shown.update(id(run) for run in runs)
            test, text = entries[-1]
            entries[-1] = (test, text + "".join(run.report() for run in runs))

    def addError(self, test, err):
        super().addError(test, err)
        self._add_output(self.errors)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._add_output(self.failures)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            failed = issubclass(err[0], test.failureException)
            self._add_output(self.failures if failed else self.errors)

    def stopTest(self, test):
        super().stopTest(test)
        self._since = time.monotonic()
        self._shown = set()


# Every process test runs through unittest's text runner; this makes its results report Qalt's
# output, whichever test program imports this module.
unittest.TextTestRunner.resultclass = QaltTestResult


class RpcTestCase(unittest.TestCase):
    """Tests that call RPC methods which must answer without an error."""

    def ok(self, method, *params, client=None):
        """The result of a call (on the class's client unless another is given), which must
        not be an error."""
        error, result = (client or self.client).call(method, *params)
        self.assertIsNone(error, f"{method}{params!r}")
        return result


class RunningQaltTest(RpcTestCase):
    """One Qalt per test class, started with SETTINGS and a connected client, ended by SIGTERM
    (within EXIT_S seconds) once the class's tests are done; it must exit with status 0."""
    SETTINGS = {}
    EXIT_S = EXIT_TIMEOUT_S

    @classmethod
    def setUpClass(cls):
        for attempt in range(3):
            cls.run_ = QaltProcess(cls.SETTINGS)
            try:
                cls.client = QaltRpcTest().connect(cls.run_)
                return
            except PortTaken:
                cls.run_.close()
                if attempt == 2 or "ApiServerPort" in cls.SETTINGS:
                    raise
            except BaseException:
                cls.run_.close()
                raise

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        status = cls.run_.end(signal.SIGTERM, timeout=cls.EXIT_S)
        assert status == 0, f"Qalt exited with status {status}"


class QaltRunTest(unittest.TestCase):
    def test_starts_and_ends_cleanly_on_either_signal(self):
        ardupilot = {"UdpIp": "127.0.0.1", "UdpPort": free_port(socket.SOCK_DGRAM),
                     "ControlPortLocal": free_port(socket.SOCK_DGRAM)}
        cases = [
            ("computer vision", {"SimMode": "ComputerVision"}, "Press F1 to see help",
             signal.SIGTERM),
            ("computer vision", {"SimMode": "ComputerVision"}, "Press F1 to see help",
             signal.SIGINT),
            ("RPC switched off", {"SimMode": "ComputerVision", "EnableRpc": False},
             "API server is disabled in settings", signal.SIGTERM),
            # In lock-step with an ArduPilot that never answers, the game loop waits for it; the
            # signal still ends the run.
            ("silent ArduCopter", {"SimMode": "Multirotor", "Vehicles": {"Copter": dict(
                ardupilot, VehicleType="ArduCopter")}}, "for receiving rotor power",
             signal.SIGTERM),
            ("silent ArduRover", {"SimMode": "Car", "Vehicles": {"Rover": dict(
                ardupilot, VehicleType="ArduRover",
                Sensors={"Imu": {"SensorType": 2, "Enabled": True}})}},
             "for receiving rotor power", signal.SIGINT),
        ]
        for name, settings, line, signum in cases:
            with self.subTest(name, signal=signum.name):
                run = QaltProcess(settings)
                try:
                    run.wait_for_line(line)
                    self.assertIsNone(run.proc.poll(), "Qalt must still run")
                finally:
                    status = run.end(signum)
                self.assertEqual(status, 0)

    def test_content_is_found_wherever_the_executable_is_unless_the_variable_says_otherwise(self):
        with tempfile.TemporaryDirectory() as alone:
            # A copy far from any Content folder still finds the checkout's it was built from.
            program = shutil.copy(QALT, alone)
            run = QaltProcess({"SimMode": "ComputerVision"}, program)
            try:
                client = QaltRpcTest().connect(run)
                self.assertEqual(client.call("ping"), (None, True))
                client.close()
            finally:
                self.assertEqual(run.end(signal.SIGTERM), 0)
            # A variable naming a folder without content is an error that names it.
            run = QaltProcess({"SimMode": "ComputerVision"}, program,
                              env={"QALT_CONTENT_DIR": alone})
            try:
                status = run.proc.wait(timeout=START_TIMEOUT_S)
                error = run.stderr.text()
            finally:
                run.close()
        self.assertEqual(status, 1)
        self.assertIn(f'Qalt: QALT_CONTENT_DIR is "{alone}", which holds no assets.json', error)

class QaltRpcTest(unittest.TestCase):
    def connect(self, run):
        """A client once the port answers "ping"; the server listens as the sim mode starts. A
        listener closing as a level reloads may reset the connection instead of refusing it, or
        close it before the answer. The ping is also the client's first request: the server
        closes a connection that sends none for a while."""
        def never_answered(_):
            return f"port {run.port} never answered; saw {run.seen}"

        def said(text):
            return any(text in line for line in run.stdout.kept + run.stderr.kept)

        def attempt():
            # Another program may take the chosen port between its choice and Qalt's bind; an
            # answer on it is then not this run's.
            if said(f"cannot serve on 127.0.0.1 port {run.port}: Address already in use"):
                raise PortTaken(f"port {run.port} was taken before Qalt could serve on it")
            try:
                client = RpcClient(run.port)
            except (ConnectionRefusedError, ConnectionResetError):
                if run.proc.poll() is not None:
                    raise AssertionError(never_answered(None))
                return None
            try:
                if client.call("ping") == (None, True) and said(
                        f"RPC server: listening on 127.0.0.1 port {run.port}"):
                    return client
            except ConnectionError:
                pass
            client.close()
            if run.proc.poll() is not None:
                raise AssertionError(never_answered(None))
            return None

        return wait_until(attempt, what=never_answered)

    def test_computer_vision_serves_the_general_api_until_sigterm(self):
        run = QaltProcess({"SimMode": "ComputerVision"})
        try:
            client = self.connect(run)
            try:
                self.assertEqual(client.call("ping"), (None, True))
                error, version = client.call("getServerVersion")
                self.assertIsNone(error)
                self.assertIsInstance(version, int)
                # The default vehicle is listed once, though also filed under the empty name.
                self.assertEqual(client.call("listVehicles"), (None, ["ComputerVision"]))
                self.assertEqual(client.call("simIsPaused"), (None, False))
                self.assertEqual(client.call("simPause", True), (None, None))
                self.assertEqual(client.call("simIsPaused"), (None, True))
                self.assertEqual(client.call("simPause", False), (None, None))
                self.assertEqual(client.call("simIsPaused"), (None, False))
                # No stepped time here: an error reply, never a nil that reads as success.
                error, _ = client.call("simContinueForTime", 0.5)
                self.assertIn("continueForTime is not implemented by SimMode", str(error))
                # The process goes on serving after the error.
                self.assertEqual(client.call("ping"), (None, True))
            finally:
                client.close()
        finally:
            status = run.end(signal.SIGTERM, timeout=TERM_EXIT_S)
        self.assertEqual(status, 0)

    def test_a_taken_port_leaves_the_simulation_running_without_rpc(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            port = holder.getsockname()[1]
            # Bound but not listening: a connection there is refused, whoever tries to bind.
            run = QaltProcess({"SimMode": "ComputerVision", "ApiServerPort": port})
            try:
                run.wait_for_line("Cannot start RpcLib Server")
                self.assertIsNone(run.proc.poll(), "Qalt must still run")
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=START_TIMEOUT_S)
            finally:
                status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)

    def test_a_level_load_is_answered_then_the_new_level_serves(self):
        # A copy of the content with a second level, which the variable names.
        with tempfile.TemporaryDirectory() as folder:
            content = os.path.join(folder, "Content")
            shutil.copytree(CONTENT, content)
            with open(os.path.join(content, "Maps", "Qalt.json")) as level_file:
                level = json.load(level_file)
            level["actors"].append({"class": "Actor", "name": "SecondMarker"})
            with open(os.path.join(content, "Maps", "Second.json"), "w") as level_file:
                json.dump(level, level_file)
            run = QaltProcess({"SimMode": "ComputerVision"}, env={"QALT_CONTENT_DIR": content})
            try:
                client = self.connect(run)
                try:
                    self.assertEqual(client.call("simLoadLevel", "Nowhere"), (None, False))
                    self.assertEqual(client.call("simLoadLevel", "Qalt"), (None, False))
                    self.assertEqual(client.call("simListSceneObjects", "SecondMarker"),
                                     (None, []))
                    self.assertEqual(client.call("simLoadLevel", "Second"), (None, True))
                    # The old level's server goes with its sim mode at the end of the frame.
                    with self.assertRaises(OSError):
                        deadline = time.monotonic() + START_TIMEOUT_S
                        while time.monotonic() < deadline:
                            client.call("ping")
                finally:
                    client.close()
                # A connection made while the old server still listens is dropped with it, or
                # its call refused as the old world API ends its game-thread waits.
                deadline = time.monotonic() + START_TIMEOUT_S
                while True:
                    client = self.connect(run)
                    try:
                        reply = client.call("simListSceneObjects", "SecondMarker")
                        if reply[0] is None or time.monotonic() > deadline:
                            break
                    except OSError:
                        if time.monotonic() > deadline:
                            raise
                    finally:
                        client.close()
                self.assertEqual(reply, (None, ["SecondMarker"]))
            finally:
                status = run.end(signal.SIGTERM)
        self.assertEqual(status, 0)

    def test_default_settings_fly_a_simple_flight_quad(self):
        # No "SimMode": the chooser's default, the multirotor mode with its default vehicle.
        run = QaltProcess({})
        try:
            client = self.connect(run)
            try:
                self.assertEqual(client.call("listVehicles"), (None, ["SimpleFlight"]))
                # From the moment the port answers it rests on the ground under the player
                # start, where the NED origin is.
                error, start = client.call("simGetGroundTruthKinematics", "")
                self.assertIsNone(error)
                speed = sum(v ** 2 for v in xyz(start["linear_velocity"])) ** 0.5
                self.assertLess(speed, 1e-3)
                self.assertAlmostEqual(start["position"]["x_val"], 0, places=3)
                self.assertAlmostEqual(start["position"]["y_val"], 0, places=3)
                self.assertGreater(start["position"]["z_val"], 0.5)
                # Level at the start, as a multirotor always is.
                orientation = start["orientation"]
                self.assertAlmostEqual(abs(orientation["w_val"]), 1.0, places=3)
                self.assertEqual(client.call("enableApiControl", True, ""), (None, None))
                self.assertEqual(client.call("armDisarm", True, ""), (None, True))
                # The firmware's 2 m climb, reached within its 0.5 m tolerance of the end point.
                self.assertEqual(client.call("takeoff", 20.0, ""), (None, True))
                error, flying = client.call("simGetGroundTruthKinematics", "")
                self.assertIsNone(error)
                climb = start["position"]["z_val"] - flying["position"]["z_val"]  # NED: z is down
                self.assertLess(abs(climb - 2.0), 0.5)
                # The pawn follows the physics body.
                error, pose = client.call("simGetVehiclePose", "")
                self.assertIsNone(error)
                self.assertAlmostEqual(pose["position"]["z_val"], flying["position"]["z_val"],
                                       delta=0.5)
            finally:
                client.close()
        finally:
            status = run.end(signal.SIGTERM, timeout=TERM_EXIT_S)
        self.assertEqual(status, 0)


if __name__ == "__main__":
    QALT = sys.argv.pop(1)
    CONTENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Content")
    unittest.main()
