#!/usr/bin/python3
"""verdane-cli connect against a peer whose frames another MessagePack implementation built.

Run as: connect_interop_test.py VERDANE_CLI. The peer listens on 127.0.0.1 (ephemeral port),
sends frames packed by python3-msgpack, and the events verdane-cli prints are compared; Ctrl+C
(SIGINT) must end the command with status 0.
"""
import fcntl
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
import unittest

import msgpack

CLI = sys.argv[1] if len(sys.argv) > 1 else "verdane-cli"


def frame(value, checksum=None, final=0x0D, bytes_as_text=False):
    # bytes_as_text packs bytes as MessagePack strings (raw) instead of binary.
    payload = msgpack.packb(value, use_bin_type=not bytes_as_text)
    total = sum(payload) % 256 if checksum is None else checksum
    return b"\xfb\xfc" + struct.pack("<i", len(payload)) + payload + bytes([total, final])


# The longest payload a frame in the client's 5,000,000-byte buffer can carry.
LONGEST_PAYLOAD = 5_000_000 - 8


def largest_reply():
    """A valid frame as long as the buffer: the reply [1, 3, nil, nil, ...]."""
    nils = LONGEST_PAYLOAD - 7
    return frame_of(b"\xdd" + struct.pack(">I", nils + 2) + b"\x01\x03" + b"\xc0" * nils)


def nested_headers(marker):
    """64 nested array32 (0xdd) or map32 (0xdf) headers, each announcing as many elements as
    bytes remain, in a frame as long as the buffer."""
    payload = b""
    for _ in range(64):
        payload += bytes([marker]) + struct.pack(">I", LONGEST_PAYLOAD - len(payload) - 5)
    return frame_of(payload + b"\x00" * (LONGEST_PAYLOAD - len(payload)))


def frame_of(payload):
    return b"\xfb\xfc" + struct.pack("<i", len(payload)) + payload + bytes([sum(payload) % 256, 0x0D])


def peak_address_space_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmPeak:"):
                return int(line.split()[1])
    raise AssertionError("no VmPeak")


class Cli:
    """verdane-cli connect running against a listening socket, its events read line by line.
    Given address_space_kib, it runs under that limit (ulimit -v)."""

    def __init__(self, port, *extra, address_space_kib=None):
        command = [CLI, "connect", "127.0.0.1", str(port), *extra]
        if address_space_kib:
            command = ["/bin/sh", "-c", 'ulimit -v %d && exec "$@"' % address_space_kib, "sh",
                       *command]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pending = b""

    def event(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        chunks = [self.pending]
        while b"\n" not in chunks[-1]:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise AssertionError("no event within %.0f s" % timeout)
            chunk = self.process.stdout.read1(1 << 20)
            if not chunk:
                raise AssertionError("verdane-cli ended (%s): %s" % (
                    self.process.wait(), self.process.stderr.read().decode()))
            chunks.append(chunk)
        line, self.pending = b"".join(chunks).split(b"\n", 1)
        return json.loads(line.decode("utf-8"))

    def unread_output(self):
        """Bytes waiting in the output pipe that nobody reads."""
        count = bytearray(4)
        fcntl.ioctl(self.process.stdout.fileno(), termios.FIONREAD, count)
        return int.from_bytes(count, sys.byteorder)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        return self.process.wait(timeout=5)


class ConnectInteropTest(unittest.TestCase):
    def setUp(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.server.settimeout(5)
        self.port = self.server.getsockname()[1]

    def tearDown(self):
        self.server.close()

    def connected_cli(self, *extra, **options):
        cli = Cli(self.port, *extra, **options)
        self.addCleanup(cli.end)
        self.assertEqual(cli.event(), {"event": "status", "text": "连接中…"})
        conn, _ = self.server.accept()
        self.addCleanup(conn.close)
        self.assertEqual(cli.event(), {"event": "connected"})
        return cli, conn

    def test_frames_packed_by_another_implementation(self):
        cli, conn = self.connected_cli()
        cases = [
            (frame([1, 2, 0]), {"event": "login-succeeded"}),
            (frame([1, 2, 7]), {"event": "login-failed", "text": "登录失败！", "caption": "提示"}),
            (frame([1, 3, "x"]), {"event": "reply", "elements": [1, 3, "x"]}),
            (frame([1, 9, None, True, -5, 2**40, 1.5, "中文", b"\x00\xff", [1, [2]],
                    {"k": 1}, msgpack.ExtType(5, b"\x01")]),
             {"event": "reply", "elements": [
                 1, 9, None, True, -5, 2**40, 1.5, "中文", {"bin": "00ff"}, [1, [2]],
                 {"map": [["k", 1]]}, {"ext": 5, "data": "01"}]}),
            # A string that is not UTF-8 is read as local (GB18030) text.
            (frame([1, 4, "中文".encode("gb18030")], bytes_as_text=True),
             {"event": "reply", "elements": [1, 4, "中文"]}),
            (frame([1, 2, 0], checksum=0) + frame([1, 2, 0]), {"event": "discarded", "result": -1}),
            (frame([1, 2, 0], final=0x0A), {"event": "discarded", "result": -3}),
            (frame({"type": 1}), {"event": "discarded", "result": -1}),
            (frame([5]) + frame([1, 5, "after"]), {"event": "reply", "elements": [1, 5, "after"]}),
        ]
        for data, expected in cases:
            with self.subTest(expected=expected):
                conn.sendall(data)
                self.assertEqual(cli.event(), expected)
        # A frame sent in pieces is handled once it is whole.
        whole = frame([1, 6, "pieces"])
        for i in range(len(whole)):
            conn.sendall(whole[i:i + 1])
            time.sleep(0.002)
        self.assertEqual(cli.event(), {"event": "reply", "elements": [1, 6, "pieces"]})
        self.assertEqual(cli.interrupt(), 0)
        self.assertEqual(cli.process.stdout.read(), b"")

    def test_a_stop_ends_the_command_while_nobody_reads_its_output(self):
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(stop=stop):
                cli, conn = self.connected_cli()
                # A reply of about 2 MB as one line: far more than the pipe holds.
                conn.sendall(frame([1, 3, b"\x00" * 1_000_000]))
                deadline = time.monotonic() + 10
                while cli.unread_output() < 60_000 and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertGreaterEqual(cli.unread_output(), 60_000, "the pipe never filled")
                cli.process.send_signal(stop)
                self.assertEqual(cli.process.wait(timeout=10), 0)

    def test_largest_frames_under_an_address_space_limit(self):
        with open(CLI, "rb") as program:
            if program.read(2) == b"#!":
                self.skipTest("the client runs in an emulator, whose own memory the limit would count")
        # The client itself takes about 150 MiB of address space, most of it reserved. Within
        # 320 MiB the largest reply is printed; within 244 MiB it may not fit, and then the
        # frame is discarded (wherever memory ran out, in decoding or in making the line) and
        # the client goes on.
        for limit_kib, must_fit in ((320 * 1024, True), (250_000, False)):
            with self.subTest(limit_kib=limit_kib):
                cli, conn = self.connected_cli(address_space_kib=limit_kib)
                for marker in (0xDD, 0xDF):
                    conn.sendall(nested_headers(marker) + frame([1, 2, 0]))
                    self.assertEqual(cli.event(timeout=30), {"event": "discarded", "result": -1})
                    self.assertEqual(cli.event(timeout=30), {"event": "login-succeeded"})
                conn.sendall(largest_reply() + frame([1, 2, 0]))
                reply = cli.event(timeout=60)
                if must_fit or reply["event"] != "discarded":
                    self.assertEqual(reply["event"], "reply")
                    self.assertEqual(len(reply["elements"]), LONGEST_PAYLOAD - 5)
                    self.assertEqual(reply["elements"][:3], [1, 3, None])
                self.assertEqual(cli.event(timeout=30), {"event": "login-succeeded"})
                self.assertEqual(cli.interrupt(), 0)

    def test_nested_headers_set_nothing_aside_for_what_they_announce(self):
        cli, conn = self.connected_cli()
        before = peak_address_space_kib(cli.process.pid)
        for marker in (0xDD, 0xDF):
            conn.sendall(nested_headers(marker))
            self.assertEqual(cli.event(timeout=30), {"event": "discarded", "result": -1})
        # The announced counts would take gigabytes; the frame's own bytes are a few MB.
        self.assertLess(peak_address_space_kib(cli.process.pid) - before, 64 * 1024)
        self.assertEqual(cli.interrupt(), 0)

    def test_seconds_end_the_command(self):
        cli, _ = self.connected_cli("--seconds", "1")
        self.assertEqual(cli.process.wait(timeout=5), 0)

    def test_reconnects_after_the_server_closes(self):
        cli, conn = self.connected_cli()
        conn.close()
        # The next attempt follows after the reconnect pause.
        self.assertEqual(cli.event(timeout=15), {"event": "status", "text": "连接中…"})
        self.server.accept()[0].close()
        self.assertEqual(cli.event(), {"event": "connected"})
        self.assertEqual(cli.interrupt(), 0)


class ConnectUsageTest(unittest.TestCase):
    def run_cli(self, *args):
        return subprocess.run([CLI, "connect", *args], capture_output=True, timeout=30)

    def test_unresolvable_name(self):
        r = self.run_cli("no-such-host.invalid", "7000", "--seconds", "1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("无法解析服务器地址“no-such-host.invalid”", r.stderr.decode())
        self.assertEqual(r.stdout, b"")

    def test_wrong_usage(self):
        for args in [(), ("127.0.0.1",), ("127.0.0.1", "0"), ("127.0.0.1", "65536"),
                     ("127.0.0.1", "x"), ("127.0.0.1", "7000", "--seconds", "0"),
                     ("127.0.0.1", "7000", "--seconds"), ("127.0.0.1", "7000", "--fast")]:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("用法：verdane-cli connect", r.stderr.decode())

    def test_host_name_resolves(self):
        with socket.socket() as server:
            server.bind(("127.0.0.1", 0))
            server.listen(1)
            r = subprocess.run(
                [CLI, "connect", "localhost", str(server.getsockname()[1]), "--seconds", "1"],
                capture_output=True, timeout=10)
            self.assertEqual(r.returncode, 0)
            self.assertIn(b'{"event":"connected"}', r.stdout)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
