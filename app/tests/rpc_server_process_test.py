#!/usr/bin/env python3
"""The RPC server of a running Qalt under clients that ask much of it: one that pipelines large
image replies and never reads them, and several that fill the server with calls that wait on
the simulation. Usage: rpc_server_process_test.py PATH_TO_QALT"""

import select
import socket
import sys
import time
import unittest

import msgpack

import qalt_process_test as qalt

MIB = 1 << 20
# The reply bytes one connection may make the server hold.
CONNECTION_BUDGET = 64 * MIB
WIDTH, HEIGHT = 1920, 1440
# Three uncompressed Scene images of WIDTH x HEIGHT: about 25 MB a reply.
LARGE_REQUEST = [{"camera_name": "0", "image_type": 0, "pixels_as_float": False,
                  "compress": False}] * 3
# A small image of another kind, for a client that keeps the frames coming.
SMALL_REQUEST = [{"camera_name": "0", "image_type": 3, "pixels_as_float": False,
                  "compress": True}]


def proc_status(pid, key):
    """A line of /proc/PID/status as a number (kB for memory)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, value = line.split(":", 1)
            if name == key:
                return int(value.split()[0])
    raise KeyError(key)


class PipeliningClient:
    """Sends requests without reading; reads the replies when asked."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=qalt.START_TIMEOUT_S)
        self.unpacker = msgpack.Unpacker(raw=False, max_buffer_size=1 << 31)

    def send(self, msgid, method, *params):
        self.sock.sendall(msgpack.packb([0, msgid, method, list(params)]))

    def has_reply_waiting(self):
        return bool(select.select([self.sock], [], [], 0)[0])

    def replies(self, count, nudge=None):
        """The next `count` replies as {msgid: (error, result)}; nudge() is called each second
        that none comes."""
        got = {}
        deadline = time.monotonic() + qalt.START_TIMEOUT_S
        while len(got) < count:
            for kind, msgid, error, result in self.unpacker:
                self.assert_kind(kind)
                got[msgid] = (error, result)
            if len(got) < count:
                if nudge is not None:
                    if not select.select([self.sock], [], [], 1)[0]:
                        if time.monotonic() > deadline:
                            raise TimeoutError(f"{len(got)} of {count} replies in time")
                        nudge()
                        continue
                chunk = self.sock.recv(4 * MIB)
                if not chunk:
                    raise ConnectionError(f"closed after {len(got)} of {count} replies")
                self.unpacker.feed(chunk)
        return got

    @staticmethod
    def assert_kind(kind):
        assert kind == 1, kind

    def close(self):
        self.sock.close()


class ReplyBudgetTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "ComputerVision", "CameraDefaults": {"CaptureSettings": [
        {"ImageType": 0, "Width": WIDTH, "Height": HEIGHT}]}}

    def check_large_reply(self, reply, what):
        error, images = reply
        self.assertIsNone(error, what)
        self.assertEqual(len(images), len(LARGE_REQUEST), what)
        for image in images:
            self.assertEqual(image["message"], "", what)
            self.assertEqual((image["width"], image["height"]), (WIDTH, HEIGHT), what)
            self.assertEqual(len(image["image_data_uint8"]), WIDTH * HEIGHT * 3, what)

    def test_a_client_that_never_reads_holds_about_its_budget(self):
        pid = self.run_.proc.pid
        # One large reply first: the render targets exist from then on, and the peak so far
        # already holds one reply being made.
        self.check_large_reply(self.client.call("simGetImages", LARGE_REQUEST, "", False),
                               "warm-up")
        reply_bytes = len(msgpack.packb(self.client.call("simGetImages", LARGE_REQUEST, "",
                                                         False)[1]))
        peak_before_kb = proc_status(pid, "VmHWM")

        requests = 24  # about 600 MB of replies, ten times the budget
        greedy = PipeliningClient(self.run_.port)
        try:
            for msgid in range(requests):
                greedy.send(msgid, "simGetImages", LARGE_REQUEST, "", False)
            # Every frame drawn for the other client is one in which the greedy client's
            # calls could have run; over many, the server has made all the replies it will.
            for _ in range(30):
                error, _ = self.client.call("simGetImages", SMALL_REQUEST, "", False)
                self.assertIsNone(error)
            growth = (proc_status(pid, "VmHWM") - peak_before_kb) * 1024
            allowed = CONNECTION_BUDGET + reply_bytes + 32 * MIB
            self.assertLess(growth, allowed,
                            f"the peak grew by {growth / MIB:.0f} MiB; replies of "
                            f"{reply_bytes / MIB:.0f} MiB, budget {CONNECTION_BUDGET / MIB:.0f}")
            # Nothing was dropped: every reply arrives whole once the client reads.
            replies = greedy.replies(requests)
            self.assertEqual(sorted(replies), list(range(requests)))
            for msgid, reply in replies.items():
                self.check_large_reply(reply, f"reply {msgid}")
        finally:
            greedy.close()
        self.assertEqual(self.ok("ping"), True)


class WaitingCallsTest(qalt.RunningQaltTest):
    SETTINGS = {"SimMode": "Multirotor"}

    def test_calls_that_wait_on_the_simulation_starve_no_other_client(self):
        pid = self.run_.proc.pid
        self.assertEqual(self.ok("simIsPaused"), False)
        (vehicle,) = self.ok("listVehicles")
        # Workers are spawned vehicles + 4; twice as many waits, from two connections.
        workers = 1 + 4
        waiters = [PipeliningClient(self.run_.port) for _ in range(2)]
        try:
            threads_before = proc_status(pid, "Threads")
            for waiter in waiters:
                for msgid in range(workers):
                    waiter.send(msgid, "simContinueForTime", 1e6)
            # Each wait has a thread of its own: all of them are in progress.
            qalt.wait_until(lambda: proc_status(pid, "Threads"),
                            lambda count: count >= threads_before + 2 * workers,
                            "the waiting calls never all started")
            start_ns = self.ok("getMultirotorState", vehicle)["timestamp"]

            # A million simulated seconds are far off: the waits are pending while another
            # client is answered.
            self.assertEqual(self.ok("ping"), True)
            state = self.ok("getMultirotorState", vehicle)
            self.assertLess(state["timestamp"] - start_ns, 1e6 * 1e9)
            self.assertEqual(self.ok("simIsPaused"), False)
            for waiter in waiters:
                self.assertFalse(waiter.has_reply_waiting(), "a wait ended early")

            # The pause is answered, and it is what ends the waits: each caller gets its reply.
            # A call whose thread started but which had not yet begun its run (a loaded machine)
            # resumes the world when it does, so the pause is asked again until all are answered.
            self.assertIsNone(self.ok("simPause", True))
            for waiter in waiters:
                replies = waiter.replies(workers, lambda: self.ok("simPause", True))
                self.assertEqual(replies, {msgid: (None, None) for msgid in range(workers)})
            self.assertEqual(self.ok("simIsPaused"), True)
        finally:
            for waiter in waiters:
                waiter.close()


if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
