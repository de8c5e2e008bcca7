#!/usr/bin/env python3
"""What one client, using valid calls only, can do to the others of a running Qalt: flood it with
pipelined calls, add vehicles by the hundred, send requests larger than the server's memory
budget without reading, hold connections open. Usage: client_isolation_process_test.py
PATH_TO_QALT"""

import queue
import resource
import signal
import socket
import sys
import threading
import time
import unittest

import msgpack

import qalt_process_test as qalt

MIB = 1 << 20
# What the server documents: the most vehicles, the time a request may keep it waiting.
MAX_VEHICLES = 500
REQUEST_TIMEOUT_S = 30


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def round_trips_s(client, count, method, *params):
    times = []
    for _ in range(count):
        start = time.monotonic()
        error, _ = client.call(method, *params)
        times.append(time.monotonic() - start)
        assert error is None, error
    return times


def proc_status_kb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, value = line.split(":", 1)
            if name == key:
                return int(value.split()[0])
    raise KeyError(key)


class Flood:
    """A connection that keeps `backlog` calls sent ahead of the replies it reads, on threads
    of its own, until closed."""

    def __init__(self, port, method, *params, backlog=10000):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=qalt.START_TIMEOUT_S)
        self.sent = 0
        self.answered = 0
        request = msgpack.packb([0, 1, method, list(params)])
        self.threads = [threading.Thread(target=self._send, args=(request, backlog)),
                        threading.Thread(target=self._read)]
        for thread in self.threads:
            thread.start()

    def _send(self, request, backlog):
        try:
            for _ in range(backlog):
                self.sock.sendall(request)
                self.sent += 1
        except OSError:
            pass

    def _read(self):
        unpacker = msgpack.Unpacker(raw=False)
        try:
            while True:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    return
                unpacker.feed(chunk)
                for _ in unpacker:
                    self.answered += 1
        except OSError:
            pass

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        for thread in self.threads:
            thread.join()
        self.sock.close()


class FloodTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor"}

    def test_a_client_that_pipelines_thousands_of_calls_delays_only_itself(self):
        # The same game-thread call of another client, alone and while the flood is under way,
        # in alternate rounds so that both meet the machine's load alike.
        round_trips_s(self.client, 20, "simGetVehiclePose", "")
        alone, flooded, still_ahead = [], [], []
        for _ in range(4):
            alone += round_trips_s(self.client, 50, "simGetVehiclePose", "")
            flood = Flood(self.run_.port, "simGetVehiclePose", "")
            try:
                qalt.wait_until(lambda: flood.sent - flood.answered, lambda ahead: ahead > 1000,
                                "the flood never got ahead of its replies")
                flooded += round_trips_s(self.client, 50, "simGetVehiclePose", "")
                still_ahead.append(flood.sent - flood.answered)
            finally:
                flood.close()
        for fraction in (0.5, 0.99):
            with self.subTest(percentile=fraction):
                self.assertLessEqual(percentile(flooded, fraction),
                                     3 * percentile(alone, fraction),
                                     f"alone {percentile(alone, fraction) * 1e3:.1f} ms")
        # The flood was under way all along.
        self.assertGreater(min(still_ahead), 500)


def grid_pose(i):
    return {"position": {"x_val": 4.0 * (i % 30), "y_val": 4.0 * (i // 30 + 1), "z_val": 0.0}}


class AddedVehiclesTest(unittest.TestCase):
    def test_an_add_costs_the_same_up_to_the_bound_which_ends_cleanly(self):
        # An add waits for a frame of the game thread, as another client's game-thread call does:
        # around 100 vehicles and around the most, an add is measured beside such a call made
        # right after it, so that a frame stretched by the machine's load or by what the vehicles
        # really cost counts in both. What grows with the count in the add itself does not.
        run = qalt.QaltProcess({"SimMode": "Multirotor"}, fps=30)
        try:
            client = qalt.QaltRpcTest().connect(run)
            watcher = qalt.QaltRpcTest().connect(run)
            pose_alone = round_trips_s(watcher, 30, "simGetVehiclePose", "")
            few = {"add": [], "pose": []}
            many = {"add": [], "pose": []}
            pose_during = []
            for count in range(2, MAX_VEHICLES + 1):
                start = time.monotonic()
                self.assertEqual(client.call("simAddVehicle", f"Added{count}", "SimpleFlight",
                                             grid_pose(count), ""), (None, True), count)
                took = time.monotonic() - start
                around = (few if 90 <= count <= 110 else
                          many if count > MAX_VEHICLES - 21 else None)
                if around is not None:
                    around["add"].append(took)
                    around["pose"] += round_trips_s(watcher, 1, "simGetVehiclePose", "")
                elif count % 33 == 0:
                    pose_during += round_trips_s(watcher, 1, "simGetVehiclePose", "")

            def frames_per_add(around):
                return percentile(around["add"], 0.5) / percentile(around["pose"], 0.5)

            self.assertLessEqual(
                frames_per_add(many), 2 * frames_per_add(few),
                f"an add at 100 vehicles {percentile(few['add'], 0.5) * 1e3:.1f} ms beside a "
                f"call of {percentile(few['pose'], 0.5) * 1e3:.1f} ms; at {MAX_VEHICLES} "
                f"{percentile(many['add'], 0.5) * 1e3:.1f} ms beside "
                f"{percentile(many['pose'], 0.5) * 1e3:.1f} ms")
            # Other clients' calls wait for the frames that the vehicles' physics really costs.
            pose_during += few["pose"] + many["pose"]
            self.assertLessEqual(percentile(pose_during, 0.5), 3 * percentile(pose_alone, 0.5))

            # Past the bound the add is refused and says why; nothing else changes.
            self.assertEqual(client.call("simAddVehicle", "OneTooMany", "SimpleFlight",
                                         grid_pose(0), ""), (None, False))
            run.wait_for_error_line(f"the simulation has {MAX_VEHICLES} vehicles, the most it runs")
            error, vehicles = client.call("listVehicles")
            self.assertIsNone(error)
            self.assertEqual(len(vehicles), MAX_VEHICLES)
            self.assertNotIn("OneTooMany", vehicles)

            # Flying them all, the run still ends promptly on SIGTERM.
            self.assertEqual(client.call("ping"), (None, True))
            client.close()
            watcher.close()
        except BaseException:
            run.close()
            raise
        self.assertEqual(run.end(signal.SIGTERM, timeout=qalt.TERM_EXIT_S), 0)


class MemoryBudgetTest(unittest.TestCase):
    BUDGET_MIB = 64
    REQUEST_BYTES = 8 * MIB
    REQUESTS = 10  # per connection, more than the whole budget

    def greedy_peak_kb(self, run, connections):
        """The growth of the peak resident memory while `connections` each send REQUESTS large
        calls and read nothing until the server takes no more; then they read, and each of their
        calls must be answered."""
        pid = run.proc.pid
        base = proc_status_kb(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as refs:
            refs.write("5")  # the peak starts over from here
        name = "n" * self.REQUEST_BYTES
        socks = [socket.create_connection(("127.0.0.1", run.port), timeout=qalt.START_TIMEOUT_S)
                 for _ in range(connections)]
        sent = [0] * connections

        def send(i):
            try:
                for msgid in range(self.REQUESTS):
                    socks[i].sendall(msgpack.packb([0, msgid, "enableApiControl", [True, name]]))
                    sent[i] += 1
            except OSError:
                pass

        senders = [threading.Thread(target=send, args=(i,)) for i in range(connections)]
        for sender in senders:
            sender.start()
        # The server takes no more: every request is sent or nothing moves for a while.
        quiet = 0
        last = None
        deadline = time.monotonic() + qalt.START_TIMEOUT_S
        while (quiet < 20 and sum(sent) < connections * self.REQUESTS and
               time.monotonic() < deadline):
            time.sleep(0.1)
            now = (list(sent), proc_status_kb(pid, "VmRSS"))
            quiet = quiet + 1 if now == last else 0
            last = now
        growth = proc_status_kb(pid, "VmHWM") - base

        replies = [queue.Queue() for _ in range(connections)]

        def read(i):
            unpacker = msgpack.Unpacker(raw=False, max_buffer_size=1 << 30)
            got = set()
            try:
                while len(got) < self.REQUESTS:
                    chunk = socks[i].recv(1 << 20)
                    if not chunk:
                        break
                    unpacker.feed(chunk)
                    for kind, msgid, error, _ in unpacker:
                        if kind == 1 and "Vehicle API for" in str(error):
                            got.add(msgid)
            finally:
                replies[i].put(got)

        readers = [threading.Thread(target=read, args=(i,)) for i in range(connections)]
        for reader in readers:
            reader.start()
        for reader in readers + senders:
            reader.join(qalt.START_TIMEOUT_S)
        for i, sock in enumerate(socks):
            sock.close()
            self.assertEqual(replies[i].get(timeout=1), set(range(self.REQUESTS)),
                             f"connection {i} of {connections}")
        return growth

    def test_clients_over_the_budget_are_slowed_lose_nothing_and_leave_no_memory_behind(self):
        run = qalt.QaltProcess({"SimMode": "ComputerVision",
                                "ApiServerMemoryBudgetMiB": self.BUDGET_MIB})
        try:
            client = qalt.QaltRpcTest().connect(run)
            # One such call answered first: the server has met its size.
            name = "n" * self.REQUEST_BYTES
            error, _ = client.call("enableApiControl", True, name)
            self.assertIn("Vehicle API for", str(error))
            before_kb = proc_status_kb(run.proc.pid, "VmRSS")
            alone_kb = self.greedy_peak_kb(run, 1)
            many_kb = self.greedy_peak_kb(run, 8)
            # Eight connections hold what one alone does, about the budget and a message: the
            # budget is the server's, not each connection's. (What the calls' handlers use while
            # they run comes on top.)
            held = f"one alone grew {alone_kb / 1024:.0f} MiB, eight {many_kb / 1024:.0f} MiB"
            self.assertLess(many_kb, 2 * alone_kb, held)
            self.assertLess(many_kb, 3 * (self.BUDGET_MIB * 1024 + self.REQUEST_BYTES // 1024),
                            held)
            # Once they are gone the memory goes back to the system.
            qalt.wait_until(lambda: proc_status_kb(run.proc.pid, "VmRSS") - before_kb,
                            lambda grown: grown < 50 * 1024,
                            lambda grown: f"{grown / 1024:.0f} MiB still held after they left")
            self.assertEqual(client.call("ping"), (None, True))
            client.close()
        except BaseException:
            run.close()
            raise
        self.assertEqual(run.end(signal.SIGTERM), 0)


def files_limited_to(soft, hard):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return limit


def open_files_limit(pid):
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    raise KeyError("Max open files")


def closed_by_server(sock):
    """Whether the server closed `sock` (end of stream or reset) by now."""
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


class ConnectionsTest(unittest.TestCase):
    def test_the_open_file_limit_is_raised_to_the_hard_limit(self):
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard == resource.RLIM_INFINITY or hard <= 256:
            self.skipTest(f"the hard open-file limit is {hard}")
        run = qalt.QaltProcess({"SimMode": "ComputerVision"},
                               preexec_fn=files_limited_to(256, hard))
        try:
            qalt.QaltRpcTest().connect(run).close()
            self.assertEqual(open_files_limit(run.proc.pid), hard)
        finally:
            self.assertEqual(run.end(signal.SIGTERM), 0)

    def test_past_its_connection_cap_the_server_still_serves_a_new_client(self):
        # Allowed 256 descriptors, the server serves 128 connections.
        run = qalt.QaltProcess({"SimMode": "ComputerVision"},
                               preexec_fn=files_limited_to(256, 256))
        holders = []
        try:
            qalt.QaltRpcTest().connect(run).close()
            for _ in range(400):
                holders.append(socket.create_connection(("127.0.0.1", run.port),
                                                        timeout=qalt.START_TIMEOUT_S))
            client = qalt.RpcClient(run.port)
            self.assertEqual(client.call("ping"), (None, True))
            client.close()
            run.wait_for_error_line("connections are open, the most it serves; the one idle longest "
                            "was closed")
        finally:
            for holder in holders:
                holder.close()
            self.assertEqual(run.end(signal.SIGTERM), 0)

    def test_connections_that_keep_a_request_unsent_are_closed_but_long_calls_stay(self):
        run = qalt.QaltProcess({"SimMode": "Multirotor"})
        try:
            client = qalt.QaltRpcTest().connect(run)
            # A call that waits a million simulated seconds, one connection that sends nothing
            # and one that sends half a request.
            waiting = qalt.RpcClient(run.port)
            waiting.sock.sendall(msgpack.packb([0, 1, "simContinueForTime", [1e6]]))
            silent = socket.create_connection(("127.0.0.1", run.port))
            half = socket.create_connection(("127.0.0.1", run.port))
            half.sendall(msgpack.packb([0, 1, "ping", []])[:3])
            qalt.wait_until(lambda: closed_by_server(silent) and closed_by_server(half),
                            what="a connection that sent no whole request was never closed",
                            timeout=REQUEST_TIMEOUT_S + qalt.START_TIMEOUT_S)
            run.wait_for_error_line("connection(s) that sent no request, or only part of one, for "
                            f"{REQUEST_TIMEOUT_S} s")
            # The waiting call is still under way, and answered once the pause ends it.
            self.assertFalse(closed_by_server(waiting.sock))
            waiting.sock.settimeout(qalt.START_TIMEOUT_S)
            self.assertEqual(client.call("simPause", True), (None, None))
            while True:
                chunk = waiting.sock.recv(1 << 16)
                self.assertTrue(chunk, "the waiting call's connection was closed")
                waiting.unpacker.feed(chunk)
                replies = list(waiting.unpacker)
                if replies:
                    self.assertEqual(replies, [[1, 1, None, None]])
                    break
            for sock in (silent, half):
                sock.close()
            waiting.close()
            client.close()
        except BaseException:
            run.close()
            raise
        self.assertEqual(run.end(signal.SIGTERM), 0)


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
