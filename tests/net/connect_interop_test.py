#!/usr/bin/python3
"""verdane-cli connect against a peer whose frames another MessagePack implementation built.

Run as: connect_interop_test.py VERDANE_CLI. The peer listens on 127.0.0.1 (ephemeral port),
sends frames packed by python3-msgpack, and the events verdane-cli prints are compared; Ctrl+C
(SIGINT) must end the command with status 0.
"""
import json
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

import msgpack

CLI = sys.argv[1] if len(sys.argv) > 1 else "verdane-cli"


def frame(value, checksum=None, final=0x0D, bytes_as_text=False):
    # bytes_as_text packs bytes as MessagePack strings (raw) instead of binary.
    payload = msgpack.packb(value, use_bin_type=not bytes_as_text)
    total = sum(payload) % 256 if checksum is None else checksum
    return b"\xfb\xfc" + struct.pack("<i", len(payload)) + payload + bytes([total, final])


class Cli:
    """verdane-cli connect running against a listening socket, its events read line by line."""

    def __init__(self, port, *extra):
        self.process = subprocess.Popen(
            [CLI, "connect", "127.0.0.1", str(port), *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pending = b""

    def event(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                raise AssertionError("no event within %.0f s" % timeout)
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                raise AssertionError("verdane-cli ended: " + self.process.stderr.read().decode())
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line.decode("utf-8"))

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

    def connected_cli(self, *extra):
        cli = Cli(self.port, *extra)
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
