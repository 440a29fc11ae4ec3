"""Test kit: stand-in installations in temporary folders, and a peer that plays the system's side of
the worker connection with its own frame reader (it shares nothing with the stand-in's code)."""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.dirname(HERE)
REPO = os.path.dirname(os.path.dirname(TOOL))
LIBRARIES = os.path.join(REPO, "internal", "worker", "abl")
sys.path.insert(0, TOOL)

import make_install  # noqa: E402

# A statement the compiler's model fails on is a failure of these tests, in this process and in
# every stand-in they start.
os.environ["VEXO_STANDIN_STRICT"] = "1"

LIMIT = 268435456
TOKEN = "ABCDEFGHIJKLMNOPQRSTUVWXY2"


def write(path, text, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        f.write(text)
    return path


def send(sock, value):
    body = json.dumps(value).encode("utf-8")
    sock.sendall(struct.pack(">I", len(body)) + body)


def receive(sock):
    head = _exact(sock, 4)
    (n,) = struct.unpack(">I", head)
    if n > LIMIT:
        raise AssertionError("frame of %d bytes exceeds the %d-byte limit" % (n, LIMIT))
    return json.loads(_exact(sock, n).decode("utf-8"))


def _exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


class StandinCase(unittest.TestCase):
    """A temporary folder with an installation (dlc), a work folder and a temp folder."""

    release = "12.8.3"
    library = "12.8"
    codepage = "UTF-8"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="standin-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.dlc = make_install.make(os.path.join(self.root, "dlc"), self.release, self.codepage)
        self.work = os.path.join(self.root, "work")
        self.tmp = os.path.join(self.root, "tmp")
        self.scratch = os.path.join(self.root, "rcode")
        for d in (self.work, self.tmp, self.scratch):
            os.makedirs(d)
        self.lib = os.path.join(LIBRARIES, "vexo-oe%s.pl" % self.library)
        self.faults_file = os.path.join(self.root, "faults.json")

    def faults(self, **values):
        write(self.faults_file, json.dumps(values))

    def argv(self, member, param, extra=(), lib=None):
        return [os.path.join(self.dlc, "bin", "_progres"), "-b", "-T", self.tmp] + list(extra) + \
            ["-p", "%s<<%s>>" % (lib or self.lib, member), "-param", str(param)]

    def env(self, token=TOKEN):
        env = dict(os.environ)
        env.update({"DLC": self.dlc, "TERM": "vt100", "VEXO_STANDIN_FAULTS": self.faults_file})
        if token is not None:
            env["VEXO_WORKER_TOKEN"] = token
        return env

    def client(self, argv, timeout=20, env=None):
        """Runs a one-shot client; returns (exit status, combined output)."""
        p = subprocess.run(argv, cwd=self.work, env=env or self.env(None), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def start_worker(self, extra=(), token=TOKEN, accept=True):
        """Starts vexo_worker.r against a listener of our own; returns (process, connection, hello)."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(20)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        proc = subprocess.Popen(self.argv("vexo_worker.r", port, extra), cwd=self.work, env=self.env(token),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(_stop, proc)
        if not accept:
            return proc, listener, None
        conn, _ = listener.accept()
        conn.settimeout(20)
        self.addCleanup(conn.close)
        return proc, conn, receive(conn)

    def call(self, conn, request):
        request.setdefault("saveInto", self.scratch)
        send(conn, request)
        return receive(conn)


def _stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    if proc.stdout:
        proc.stdout.close()
