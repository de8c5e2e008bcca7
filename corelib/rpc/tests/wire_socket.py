"""One msgpack-RPC connection over a plain socket, shared by the Python client checks: it sends
request bytes as given and hands back each reply with the raw bytes it arrived as. `encode` packs
params as msgpack does, and also maps sent pair by pair."""

import socket
import struct

import msgpack


class Pairs:
    """A map sent pair by pair, so keys may repeat or be of any kind."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def __repr__(self):
        return f"Pairs{self.pairs!r}"


def header(small, prefix16, count):
    return bytes([small + count]) if count < 16 else prefix16 + struct.pack(">H", count)


def encode(value):
    if isinstance(value, Pairs):
        return header(0x80, b"\xde", len(value.pairs)) + b"".join(
            encode(k) + encode(v) for k, v in value.pairs)
    if isinstance(value, dict):
        return encode(Pairs(*value.items()))
    if isinstance(value, list):
        return header(0x90, b"\xdc", len(value)) + b"".join(encode(v) for v in value)
    return msgpack.packb(value, use_bin_type=True)


class WireSocket:
    def __init__(self, port, timeout_s):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout_s)
        self.unpacker = msgpack.Unpacker(raw=False)
        self.received = b""
        self.consumed = 0

    def close(self):
        self.sock.close()

    def send_request(self, msgid, method, params_bytes):
        """Sends one request whose params are already packed."""
        self.sock.sendall(b"\x94\x00" + msgpack.packb(msgid) + msgpack.packb(method) +
                          params_bytes)

    def receive(self):
        """The next reply and its raw bytes."""
        while True:
            try:
                reply = next(self.unpacker)
            except StopIteration:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("the server closed the connection")
                self.received += chunk
                self.unpacker.feed(chunk)
                continue
            start, self.consumed = self.consumed, self.unpacker.tell()
            return reply, self.received[start:self.consumed]
