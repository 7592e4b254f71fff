#!/usr/bin/python3
"""Starts `vistelo --test-bridge`, loads the page, calls a command over the WebSocket and
checks the token and Origin rules. Exits non-zero with a message on the first failure."""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

binary = sys.argv[1]


def jpeg(width, height):
    """A JPEG of one colour, written by GdkPixbuf."""
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, width, height)
    pixbuf.fill(0xC82020FF)
    ok, data = pixbuf.save_to_bufferv("jpeg", ["quality"], ["90"])
    return bytes(data)


proc = subprocess.Popen([binary, "--test-bridge"], stdout=subprocess.PIPE, text=True)
try:
    line = proc.stdout.readline().strip()
    prefix = "vistelo: test bridge at "
    if not line.startswith(prefix):
        sys.exit(f"test-bridge: unexpected first line {line!r}")
    url = line[len(prefix):]
    host_port = url.split("/")[2]
    port = int(host_port.split(":")[1])
    token = url.split("ipcToken=")[1]

    page = urllib.request.urlopen(url, timeout=10)
    body = page.read().decode()
    if "<html" not in body.lower() or page.headers.get("Content-Security-Policy") is None:
        sys.exit("test-bridge: the page or its policy header is missing")

    def connect(query, origin):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall((f"GET /ipc?{query} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                   f"Origin: {origin}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(1)
            if not chunk:
                break
            head += chunk
        return s, head.split(b"\r\n")[0].decode()

    def send(s, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        header = bytes([0x81]) + (bytes([0x80 | len(data)]) if len(data) < 126
                                  else bytes([0x80 | 126]) + len(data).to_bytes(2, "big"))
        s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(s):
        def exact(n):
            out = b""
            while len(out) < n:
                chunk = s.recv(n - len(out))
                if not chunk:
                    sys.exit("test-bridge: connection closed")
                out += chunk
            return out
        h = exact(2)
        n = h[1] & 0x7F
        if n == 126:
            n = int.from_bytes(exact(2), "big")
        elif n == 127:
            n = int.from_bytes(exact(8), "big")
        return json.loads(exact(n))

    origin = f"http://127.0.0.1:{port}"
    _, status = connect("label=main&token=wrong", origin)
    if "403" not in status:
        sys.exit(f"test-bridge: a wrong token was answered {status}")
    _, status = connect(f"label=main&token={token}", "http://evil.example")
    if "403" not in status:
        sys.exit(f"test-bridge: a foreign Origin was answered {status}")
    s, status = connect(f"label=main&token={token}", origin)
    if "101" not in status:
        sys.exit(f"test-bridge: handshake answered {status}")
    send(s, {"id": 1, "cmd": "load_app_state", "args": {}})
    answer = receive(s)
    while "event" in answer:
        answer = receive(s)
    if answer.get("id") != 1 or not answer.get("ok") or answer["value"].get("pin_max_edge") != 480:
        sys.exit(f"test-bridge: load_app_state answered {answer}")
    send(s, {"id": 2, "cmd": "shell:global-shortcut|register", "args": {}})
    answer = receive(s)
    if answer.get("ok") or "not found" not in answer.get("error", ""):
        sys.exit(f"test-bridge: an operation outside the table answered {answer}")
    # A window the capability does not cover is refused even operations the table holds.
    stranger, status = connect(f"label=stranger&token={token}", origin)
    send(stranger, {"id": 7, "cmd": "shell:window|show", "args": {}})
    answer = receive(stranger)
    while "event" in answer:
        answer = receive(stranger)
    if answer.get("ok") or "window:allow-show" not in answer.get("error", ""):
        sys.exit(f"test-bridge: an ungranted window answered {answer}")
    send(s, {"id": 3, "cmd": "no_such_command", "args": {}})
    answer = receive(s)
    if answer.get("ok") or "not found" not in answer.get("error", ""):
        sys.exit(f"test-bridge: an unknown command answered {answer}")
    # A picture larger than the asked box comes reduced, one inside it as the file itself; both
    # name the whole picture's size.
    with tempfile.NamedTemporaryFile(suffix=".jpg") as picture:
        original = jpeg(64, 40)
        picture.write(original)
        picture.flush()
        for fit, same_bytes in (("16x16", False), ("64x40", True), ("0x16", True)):
            answer = urllib.request.urlopen(
                f"http://127.0.0.1:{port}/asset?path={urllib.parse.quote(picture.name, safe='')}"
                f"&visteloSig=1&visteloFit={fit}", timeout=10)
            body = answer.read()
            sized = fit != "0x16"
            size = (answer.headers.get("X-Vistelo-Picture-Width"), answer.headers.get("X-Vistelo-Picture-Height"))
            if (answer.headers.get("Content-Type") != "image/jpeg" or (body == original) != same_bytes
                    or size != (("64", "40") if sized else (None, None))):
                sys.exit(f"test-bridge: the asset fitted into {fit} answered {answer.headers.items()}")
    print("test-bridge: page, command, token, Origin, capability and asset checks passed")
finally:
    proc.kill()
    proc.wait()
