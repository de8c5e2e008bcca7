#!/usr/bin/python3
"""Checks the msgpack-RPC server with a client of its own: plain sockets and python3-msgpack.

Usage: python_client_check.py TEST_SERVER CALL_CASES_JSON

Starts the test server program, runs the shared table of calls (the C++ client runs the same
table) and checks the wire behaviour byte by byte.
"""

import json
import socket
import subprocess
import sys

import msgpack

TIMEOUT_S = 5.0


def to_wire(value):
    """JSON has no bytes; the table writes a bin value as {"$bin": "<hex>"}."""
    if isinstance(value, dict):
        if list(value) == ["$bin"]:
            return bytes.fromhex(value["$bin"])
        return {key: to_wire(item) for key, item in value.items()}
    if isinstance(value, list):
        return [to_wire(item) for item in value]
    return value


def from_wire(value):
    if isinstance(value, bytes):
        return {"$bin": value.hex()}
    if isinstance(value, dict):
        return {key: from_wire(item) for key, item in value.items()}
    if isinstance(value, list):
        return [from_wire(item) for item in value]
    return value


def canonical(value):
    # json.dumps tells 1 from 1.0 and true from 1, which == in Python would not.
    return json.dumps(value, sort_keys=True)


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.unpacker = msgpack.Unpacker(raw=False)

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def read_message(self):
        while True:
            try:
                return next(self.unpacker)
            except StopIteration:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("the server closed the connection")
                self.unpacker.feed(chunk)

    def read_bytes(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def closed_by_peer(self):
        try:
            while True:
                if not self.sock.recv(4096):
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False


def request(msgid, method, params):
    return msgpack.packb([0, msgid, method, params])


class Checker:
    def __init__(self, port):
        self.port = port
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)

    def check_call_cases(self, cases):
        conn = Connection(self.port)
        for msgid, case in enumerate(cases, start=100):
            conn.send(request(msgid, case["method"], to_wire(case["params"])))
            kind, reply_id, error, result = conn.read_message()
            name = case["name"]
            self.expect(kind == 1 and reply_id == msgid, f"{name}: envelope {kind}, {reply_id}")
            if "result" in case:
                self.expect(error is None, f"{name}: unexpected error {error!r}")
                self.expect(canonical(from_wire(result)) == canonical(case["result"]),
                            f"{name}: result {result!r}, expected {case['result']!r}")
            else:
                self.expect(result is None, f"{name}: result {result!r} beside an error")
                self.expect(canonical(from_wire(error)) == canonical(case["error"]),
                            f"{name}: error {error!r}, expected {case['error']!r}")
        conn.close()

    def check_ping_bytes(self):
        conn = Connection(self.port)
        conn.send(request(7, "ping", []))
        answer = conn.read_bytes(5)
        self.expect(answer == b"\x94\x01\x07\xc0\xc3", f"ping answered {answer.hex()}")
        conn.close()

    def check_framing(self):
        conn = Connection(self.port)
        for byte in request(1, "add", [2, 3]):
            conn.send(bytes([byte]))
        reply = conn.read_message()
        self.expect(reply == [1, 1, None, 5], f"split request answered {reply!r}")
        conn.send(request(2, "add", [1, 1]) + request(3, "ping", []) + request(4, "add", [2, 2]))
        replies = {conn.read_message()[1] for _ in range(3)}
        self.expect(replies == {2, 3, 4}, f"packed requests answered ids {replies}")
        conn.close()

    def check_notification(self):
        conn = Connection(self.port)
        conn.send(msgpack.packb([2, "throw_std", []]) + request(9, "ping", []))
        reply = conn.read_message()
        self.expect(reply == [1, 9, None, True], f"the first reply was {reply!r}")
        conn.close()

    def check_quick_call_overtakes_slow_one(self):
        conn = Connection(self.port)
        conn.send(request(1, "sleep", [500]) + request(2, "ping", []))
        order = [conn.read_message()[1], conn.read_message()[1]]
        self.expect(order == [2, 1], f"replies came in the order {order}")
        conn.close()

    def check_error_text_of_odd_names(self):
        # The Unpacker decodes str strictly, as most clients do: an invalid text would raise.
        conn = Connection(self.port)
        conn.send(request(1, b"\xffname", []))
        try:
            reply = conn.read_message()
        except UnicodeDecodeError as e:
            reply = f"an error text that is not UTF-8 ({e})"
        text = "rpclib: server could not find function '\ufffdname' with argument count 0."
        expected = [1, 1, text, None]
        self.expect(reply == expected, f"a binary name was answered {reply!r}")
        conn.send(request(2, "n" * (8 << 20), []))
        _, msgid, error, _ = conn.read_message()
        self.expect(msgid == 2 and len(error) < 400 and "nnn...'" in error,
                    f"an 8 MB name was answered with {len(error)} characters")
        conn.close()

    def check_hostile_input(self):
        bystander = Connection(self.port)
        hostile = {
            "array header announcing 2^32-1 elements": b"\xdd\xff\xff\xff\xff",
            "4 GiB string header": b"\x94\x00\x01\xa4ping\x91\xdb\xff\xff\xff\xff",
            "a byte that is no msgpack": b"\xc1",
        }
        for msgid, (name, data) in enumerate(hostile.items()):
            attacker = Connection(self.port)
            attacker.send(data)
            self.expect(attacker.closed_by_peer(), f"{name}: the connection stayed open")
            attacker.close()
            bystander.send(request(msgid, "ping", []))
            reply = bystander.read_message()
            self.expect(reply == [1, msgid, None, True], f"{name}: bystander got {reply!r}")
        bystander.close()


def main():
    server_program, cases_file = sys.argv[1], sys.argv[2]
    with open(cases_file, encoding="utf-8") as f:
        cases = json.load(f)
    server = subprocess.Popen([server_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        port = int(server.stdout.readline())
        checker = Checker(port)
        checker.check_call_cases(cases)
        checker.check_ping_bytes()
        checker.check_framing()
        checker.check_notification()
        checker.check_quick_call_overtakes_slow_one()
        checker.check_error_text_of_odd_names()
        checker.check_hostile_input()
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    for failure in checker.failures:
        print("FAILED:", failure)
    if checker.failures:
        return 1
    print(f"all checks passed ({len(cases)} call cases)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
