#!/usr/bin/env python3
"""Figures of a running Qalt measured from outside with python3-msgpack clients, each beside a
plain server (a forked process per connection sending the same recorded reply bytes) measured
by the same clients right after.

  outside_rpc_figures.py QALT cached CLIENTS SECONDS   256x144 Scene PNG + DepthPlanar pairs/s
                                                       at the default 60 frames a second
  outside_rpc_figures.py QALT state CLIENTS SECONDS    getMultirotorState calls/s
  outside_rpc_figures.py QALT pairs1080 SECONDS        1080p Scene PNG + DepthPlanar pairs/s

Each client is a process of its own; a reply is read as bytes (its length learned from the first
reply, decoded once) and its header is checked. With QALT_PID_FILE set, Qalt's process id is
written there (for a profiler to attach)."""
import json
import multiprocessing
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import msgpack


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, timeout=60):
    end = time.time() + timeout
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return s
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.05)


def whole_reply(sock, request):
    sock.sendall(request)
    unpacker = msgpack.Unpacker(raw=False)
    data = b""
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
        unpacker.feed(chunk)
        for reply in unpacker:
            assert reply[2] is None, reply[2]
            return data


def request_bytes(method, params, msgid=1):
    return msgpack.packb([0, msgid, method, params])


def client_loop(port, request, length, seconds, counts, index, go):
    sock = connect(port)
    buffer = bytearray(length)
    view = memoryview(buffer)
    header = msgpack.packb([1, 1, None, 0])[:3]  # 0x94 0x01 0x01
    sock.sendall(request)
    got = 0
    while got < length:
        got += sock.recv_into(view[got:], length - got)
    go.wait()
    done = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.sendall(request)
        got = 0
        while got < length:
            n = sock.recv_into(view[got:], length - got)
            if n == 0:
                raise ConnectionError("closed")
            got += n
        if buffer[:3] != header or buffer[3] != 0xc0:
            raise RuntimeError("reply out of step")
        done += 1
    counts[index] = done
    sock.close()


def rate(port, request, length, clients, seconds):
    counts = multiprocessing.Array("q", clients)
    go = multiprocessing.Event()
    procs = [multiprocessing.Process(target=client_loop,
                                     args=(port, request, length, seconds, counts, i, go))
             for i in range(clients)]
    for p in procs:
        p.start()
    time.sleep(0.5)
    go.set()
    for p in procs:
        p.join()
        if p.exitcode != 0:
            raise RuntimeError("a client failed")
    return sum(counts) / seconds


def start_plain(reply):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    pid = os.fork()
    if pid == 0:
        signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        while True:
            conn, _ = listener.accept()
            if os.fork() == 0:
                listener.close()
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                unpacker = msgpack.Unpacker(raw=False)
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        os._exit(0)
                    unpacker.feed(chunk)
                    for _ in unpacker:
                        conn.sendall(reply)
            conn.close()
    listener.close()
    return port, pid


def start_qalt(qalt, settings, home):
    """Qalt at its default frame rate, in its own home folder; (process, port)."""
    port = free_port()
    settings = dict({"SettingsVersion": 1.2, "ApiServerPort": port}, **settings)
    proc = subprocess.Popen([qalt, "-settings=" + json.dumps(settings)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, HOME=home))
    return proc, port


def main():
    qalt, what = sys.argv[1], sys.argv[2]
    size = {"Width": 1920, "Height": 1080} if what == "pairs1080" else {}
    if what == "state":
        settings = {"SimMode": "Multirotor"}
        request = request_bytes("getMultirotorState", [""])
    else:
        settings = {"SimMode": "ComputerVision"}
        if size:
            settings["CameraDefaults"] = {"CaptureSettings": [dict({"ImageType": 0}, **size),
                                                              dict({"ImageType": 1}, **size)]}
        queries = [{"camera_name": "0", "image_type": 0, "pixels_as_float": False,
                    "compress": True},
                   {"camera_name": "0", "image_type": 1, "pixels_as_float": True,
                    "compress": False}]
        request = request_bytes("simGetImages", [queries, "", False])
    clients = 1 if what == "pairs1080" else int(sys.argv[3])
    seconds = float(sys.argv[-1])
    home = tempfile.TemporaryDirectory()
    proc, port = start_qalt(qalt, settings, home.name)
    if os.environ.get("QALT_PID_FILE"):
        with open(os.environ["QALT_PID_FILE"], "w") as f:
            f.write(str(proc.pid))
    try:
        sock = connect(port)
        reply = whole_reply(sock, request)
        reply = whole_reply(sock, request)
        sock.close()
        qalt_rate = rate(port, request, len(reply), clients, seconds)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(60)
        home.cleanup()
    plain_port, plain_pid = start_plain(reply)
    try:
        plain_rate = rate(plain_port, request, len(reply), clients, seconds)
    finally:
        os.kill(plain_pid, signal.SIGKILL)
        os.waitpid(plain_pid, 0)
    print(f"{what} clients={clients} reply_bytes={len(reply)} qalt={qalt_rate:.0f}/s "
          f"plain={plain_rate:.0f}/s ratio={qalt_rate / plain_rate:.3f}")


if __name__ == "__main__":
    main()
