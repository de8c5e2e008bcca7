"""One msgpack-RPC connection over a plain socket, shared by the Python client checks: it sends
request bytes as given and hands back each reply with the raw bytes it arrived as."""

import socket

import msgpack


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
