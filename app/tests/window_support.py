#!/usr/bin/env python3
"""A display of the test's own for Qalt's window (Xvfb), and what a person does at it: look
(xwd screenshots), type and click (xdotool, through the X test extension, as a keyboard would)
and close the window (the window manager's close request). Needs Debian's xvfb, xdotool and
x11-apps (xwd).

Run as a program it takes a screenshot of a running Qalt's window to a PNG file:
    window_support.py PATH_TO_QALT OUT.png [SETTINGS_JSON]"""

import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# The screen of the test's display: room for the window's default 1280 x 720.
SCREEN = "1280x800x24"
WAIT_S = 120


def have_tools():
    """The tools missing for window tests, by name (none: all there)."""
    return [tool for tool in ("Xvfb", "xdotool", "xwd") if shutil.which(tool) is None]


class Display:
    """An Xvfb of its own on a display number it chooses, ended with close()."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            while not number.endswith(b"\n"):
                chunk = announced.read(1)
                if not chunk:
                    self.close()
                    raise RuntimeError("Xvfb ended before it named its display")
                number += chunk
        self.name = ":" + number.decode().strip()

    def run(self, *command, check=True):
        """A tool's standard output, run on this display."""
        done = subprocess.run(list(command), env=dict(os.environ, DISPLAY=self.name),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        if check and done.returncode != 0:
            raise RuntimeError(f"{command[0]} failed: {done.stderr.decode(errors='replace')}")
        return done.stdout

    def windows_of(self, pid):
        """The ids of the windows the process shows."""
        found = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(line) for line in found.split()]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Image:
    """Pixels as rows of (r, g, b) bytes."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes, 3 a pixel, rows top to bottom

    def crop(self, x, y, width, height):
        rows = [self.rgb[((y + row) * self.width + x) * 3:((y + row) * self.width + x + width) * 3]
                for row in range(height)]
        return Image(width, height, b"".join(rows))

    def difference(self, other):
        """(the largest channel difference, the share of pixels with any channel off by more
        than 2) against an image of the same size."""
        assert (self.width, self.height) == (other.width, other.height)
        largest = 0
        off = 0
        for i in range(0, len(self.rgb), 3):
            d = max(abs(self.rgb[i] - other.rgb[i]), abs(self.rgb[i + 1] - other.rgb[i + 1]),
                    abs(self.rgb[i + 2] - other.rgb[i + 2]))
            largest = max(largest, d)
            off += d > 2
        return largest, off / (self.width * self.height)

    def changed_box(self, other, threshold=16):
        """The box (x0, y0, x1, y1, exclusive) of pixels differing by more than threshold in a
        channel from another image of the same size; None when none does."""
        x0 = y0 = None
        x1 = y1 = 0
        for y in range(self.height):
            start = y * self.width * 3
            a = self.rgb[start:start + self.width * 3]
            b = other.rgb[start:start + self.width * 3]
            if a == b:
                continue
            for x in range(self.width):
                i = x * 3
                if max(abs(a[i + k] - b[i + k]) for k in range(3)) > threshold:
                    x0 = x if x0 is None else min(x0, x)
                    y0 = y if y0 is None else y0
                    x1 = max(x1, x + 1)
                    y1 = y + 1
        return None if x0 is None else (x0, y0, x1, y1)

    def png(self):
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))
        return (b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def from_bgr(width, height, bgr):
    """An Image from B, G, R bytes (a raw image of the RPC's "simGetImages")."""
    rgb = bytearray(len(bgr))
    rgb[0::3] = bgr[2::3]
    rgb[1::3] = bgr[1::3]
    rgb[2::3] = bgr[0::3]
    return Image(width, height, bytes(rgb))


def read_xwd(data):
    """The Image of an xwd dump of a 24-bit TrueColor window (32 bits a pixel)."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    if bits_per_pixel != 32 or (red_mask, green_mask, blue_mask) != (0xff0000, 0xff00, 0xff):
        raise ValueError(f"an xwd dump of {bits_per_pixel} bits a pixel with masks "
                         f"{red_mask:x} {green_mask:x} {blue_mask:x}")
    pixels = data[header_size + ncolors * 12:]
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * 4]
        out = rgb[y * width * 3:(y + 1) * width * 3]
        if byte_order == 0:  # least significant byte first: B, G, R, unused
            out[0::3], out[1::3], out[2::3] = row[2::4], row[1::4], row[0::4]
        else:
            out[0::3], out[1::3], out[2::3] = row[1::4], row[2::4], row[3::4]
        rgb[y * width * 3:(y + 1) * width * 3] = out
    return Image(width, height, bytes(rgb))


def screenshot(display, window):
    """What the window shows now."""
    return read_xwd(display.run("xwd", "-silent", "-id", str(window)))


def focus(display, window):
    display.run("xdotool", "windowfocus", str(window))


def key(display, *keys, action="key"):
    """Keys typed (action "key"), pressed ("keydown") or let go ("keyup") at the keyboard."""
    display.run("xdotool", action, *keys)


def click(display, window, x, y):
    """A left click at a pixel of the window."""
    display.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(display, window):
    """What a window manager's close button sends: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.name.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display.name}")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def wait_for(read, done, what, timeout=WAIT_S, poll_s=0.1):
    """The first value of read() that done() accepts; AssertionError saying what after timeout
    seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if done(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(what(value) if callable(what) else what)
        time.sleep(poll_s)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    qalt, out = sys.argv[1], sys.argv[2]
    settings = sys.argv[3] if len(sys.argv) == 4 else '{"SettingsVersion": 1.2}'
    display = Display()
    try:
        with tempfile.TemporaryDirectory() as home:
            run = subprocess.Popen([qalt, "-settings=" + settings, "-windowed"],
                                   env=dict(os.environ, DISPLAY=display.name, HOME=home),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
            try:
                # The RPC server comes last in the start-up; the view is drawn a little later.
                for line in run.stdout:
                    if "RPC server: listening" in line:
                        break
                window = wait_for(lambda: display.windows_of(run.pid), bool, "no window")[0]
                # Black until the first picture of the world is drawn.
                shot = wait_for(lambda: screenshot(display, window),
                                lambda image: image.rgb.count(0) < len(image.rgb) // 2,
                                "the window never showed the world")
                with open(out, "wb") as png:
                    png.write(shot.png())
            finally:
                run.terminate()
                run.wait(timeout=30)
    finally:
        display.close()


if __name__ == "__main__":
    main()
