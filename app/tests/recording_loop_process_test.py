#!/usr/bin/env python3
"""One client calling "startRecording" and "stopRecording" as fast as it can, against the running
Qalt (a drone recording two small images a row): the process keeps one recording thread whatever
the calls, another client's game-thread calls go on as they do alone, and SIGTERM in the middle
of the loop ends the run at once with status 0. Thread counts are read from /proc.
Usage: recording_loop_process_test.py PATH_TO_QALT"""

import os
import signal
import sys
import tempfile
import threading
import time
import unittest

import qalt_process_test as qalt
import recording_process_test as recording

# Start/stop cycles of the loop (about a second): a chain of threads shows within a few hundred.
CYCLES = 10000
# Threads over the count alone at which the loop gives up: far past any bound here, and few
# enough to spare the machine when threads pile up.
THREAD_ALARM = 1500
# Another client's game-thread calls timed alone.
PROBES = 100


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


class Looper(threading.Thread):
    """A client calling "startRecording" and "stopRecording" in turn, each as soon as the last
    one answered, until `cycles` are done, it is halted, Qalt holds more than `alarm` threads
    or Qalt ends."""

    def __init__(self, run, cycles, alarm):
        super().__init__(daemon=True)
        self.client = qalt.QaltRpcTest().connect(run)
        self.pid = run.proc.pid
        self.cycles = cycles
        self.alarm = alarm
        self.done = 0
        self.errors = []
        self.alarmed = False
        self.halt = threading.Event()

    def run(self):
        try:
            while self.done < self.cycles and not self.halt.is_set():
                for method in ("startRecording", "stopRecording"):
                    error, _ = self.client.call(method)
                    if error is not None:
                        self.errors.append((method, error))
                self.done += 1
                if self.done % 10 == 0 and thread_count(self.pid) > self.alarm:
                    self.alarmed = True
                    return
        except OSError:
            # Qalt ended.
            pass
        finally:
            self.client.close()


def game_thread_call_ms(client):
    """The time of one "simGetVehiclePose", which the game thread answers."""
    start = time.monotonic()
    error, _ = client.call("simGetVehiclePose", "")
    assert error is None, error
    return (time.monotonic() - start) * 1000


class RecordingLoopTest(unittest.TestCase):
    def start(self, base):
        """A Qalt recording into `base`, with a client, once the recording the settings started
        has written a row with its images: every thread a recording uses is there by then, so
        a count taken after it holds all the threads the loop's recordings use."""
        run = qalt.QaltProcess(recording.image_recording_settings("Multirotor", "SimpleFlight",
                                                                  base))
        try:
            client = qalt.QaltRpcTest().connect(run)
            (first,) = qalt.wait_until(lambda: os.listdir(base), what=f"a folder in {base}")
            qalt.wait_until(lambda: recording.whole_rows(os.path.join(base, first)),
                            what=f"a row in {first}; saw {run.seen}")
            return run, client
        except BaseException:
            run.close()
            raise

    def test_the_loop_keeps_one_recording_thread_and_other_calls_flowing(self):
        with tempfile.TemporaryDirectory() as base:
            run, prober = self.start(base)
            try:
                self.assertEqual(prober.call("stopRecording"), (None, None))
                alone_ms, alone_threads = [], []
                for _ in range(PROBES):
                    alone_ms.append(game_thread_call_ms(prober))
                    alone_threads.append(thread_count(run.proc.pid))

                looper = Looper(run, CYCLES, max(alone_threads) + THREAD_ALARM)
                looper.start()
                loop_ms, loop_threads = [], []
                while looper.is_alive():
                    loop_ms.append(game_thread_call_ms(prober))
                    loop_threads.append(thread_count(run.proc.pid))
                looper.join()
                prober.close()
                figures = (f"threads alone {max(alone_threads)}, in the loop {max(loop_threads)}; "
                           f"game-thread call p50/p90/max alone {percentile(alone_ms, 0.5):.1f}/"
                           f"{percentile(alone_ms, 0.9):.1f}/{max(alone_ms):.1f} ms, in the loop "
                           f"{percentile(loop_ms, 0.5):.1f}/{percentile(loop_ms, 0.9):.1f}/"
                           f"{max(loop_ms):.1f} ms over {len(loop_ms)} calls; "
                           f"{looper.done} cycles")
                print(figures, file=sys.stderr)
                self.assertEqual(looper.errors, [])
                self.assertFalse(looper.alarmed, figures)
                self.assertEqual(looper.done, CYCLES, figures)
                # The recording's own thread, and at most one more finishing.
                self.assertLessEqual(max(loop_threads), max(alone_threads) + 1, figures)
                # A game-thread call waits for the next frame whatever the loop does.
                self.assertLessEqual(percentile(loop_ms, 0.5), 3 * percentile(alone_ms, 0.5),
                                     figures)
                self.assertLessEqual(percentile(loop_ms, 0.9), 3 * percentile(alone_ms, 0.9),
                                     figures)
            finally:
                status = run.end(signal.SIGTERM)
            self.assertEqual(status, 0)

    def test_sigterm_in_the_middle_of_the_loop_ends_the_run_cleanly(self):
        with tempfile.TemporaryDirectory() as base:
            run, client = self.start(base)
            try:
                self.assertEqual(client.call("stopRecording"), (None, None))
                alone = thread_count(run.proc.pid)
                looper = Looper(run, float("inf"), alone + THREAD_ALARM)
                looper.start()
                qalt.wait_until(lambda: looper.done >= CYCLES or not looper.is_alive(),
                                what=f"{CYCLES} cycles; {looper.done} done")
                looping = thread_count(run.proc.pid)
                client.close()
            finally:
                start = time.monotonic()
                status = run.end(signal.SIGTERM, timeout=qalt.EXIT_TIMEOUT_S * 3)
                ended_s = time.monotonic() - start
            looper.join()
        figures = (f"threads alone {alone}, after {looper.done} cycles {looping}; SIGTERM took "
                   f"{ended_s:.2f} s")
        print(figures, file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertLessEqual(looping, alone + 1, figures)
        self.assertLessEqual(ended_s, qalt.TERM_EXIT_S, figures)

if __name__ == "__main__":
    qalt.QALT = sys.argv.pop(1)
    unittest.main()
