"""Starts the real binary on loopback and talks HTTPS to it.

Every test gets its own temporary directory (certificate, key, database), a free
port, and the process's standard output and error captured line by line.
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def _project_version():
    """The version in CMakeLists.txt's project(), the one place it is written."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(tellovarix VERSION (\S+)", f.read()).group(1)


VERSION = _project_version()


def binary():
    path = os.environ.get("TELLOVARIX_BIN") or os.path.join(ROOT, "build", "tellovarix")
    if not os.path.exists(path):
        raise RuntimeError(f"server binary not found at {path}; set TELLOVARIX_BIN")
    return path


def ami_peer_binary():
    return os.environ.get("AMI_PEER_BIN") or os.path.join(ROOT, "build", "tests", "ami_peer", "ami_peer")


def sanitizer_env():
    """The sanitizer settings of a sanitizer build's run (scripts/sanitize), passed on to
    every process a test starts so their reports land where the script looks."""
    names = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
    return {k: os.environ[k] for k in names if k in os.environ}


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_cert(directory, kind="rsa", name="server"):
    """Writes a self-signed certificate and key for localhost; returns (cert, key)."""
    cert = os.path.join(directory, f"{name}.crt")
    key = os.path.join(directory, f"{name}.key")
    if kind == "rsa":
        keyopts = ["-newkey", "rsa:2048"]
    else:
        keyopts = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    subprocess.run(
        ["openssl", "req", "-x509", *keyopts, "-nodes", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class _Collector(threading.Thread):
    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.data = b""
        self.lock = threading.Lock()

    def run(self):
        for chunk in iter(lambda: self.stream.read1(65536), b""):
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data.decode("utf-8", "replace")


class Server:
    """One running server process. Use as a context manager or call stop()."""

    def __init__(self, env=None, cert_kind="rsa", args=(), wait=True, workdir=None):
        self.dir = workdir or tempfile.mkdtemp(prefix="tellovarix-it-")
        self.port = free_port()
        self.cert, self.key = make_cert(self.dir, cert_kind)
        self.db_path = os.path.join(self.dir, "data", "tellovarix.db")
        full_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "TZ": os.environ.get("TZ", "UTC"),
            "PORT": str(self.port),
            "SSL_CERT": self.cert,
            "SSL_KEY": self.key,
            "DB_PATH": self.db_path,
            "ADMIN_PASSWORD": "admin-test-pw",
            "JWT_SECRET": "integration-test-secret",
        }
        full_env.update(sanitizer_env())
        full_env.update({k: v for k, v in (env or {}).items() if v is not None})
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
        self.env = full_env
        self.proc = subprocess.Popen([binary(), *args], env=full_env, cwd=self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = _Collector(self.proc.stdout)
        self.err = _Collector(self.proc.stderr)
        self.out.start()
        self.err.start()
        if wait:
            self.wait_ready()

    def wait_ready(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited with {self.proc.returncode}:\n{self.err.text()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("server did not start listening:\n" + self.err.text())

    def wait_exit(self, timeout=20):
        rc = self.proc.wait(timeout=timeout)
        self.out.join(timeout=5)
        self.err.join(timeout=5)
        return rc

    def stop(self, keep_dir=False):
        """Ends the process; keep_dir leaves its directory (and database) for a restart."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.join(timeout=5)
        self.err.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        if not keep_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # ---- HTTP helpers

    def connection(self):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection("127.0.0.1", self.port, context=ctx, timeout=15)

    def request(self, method, path, body=None, headers=None, token=None):
        """Returns (status, headers dict with lower-case names, body bytes)."""
        conn = self.connection()
        try:
            hdrs = dict(headers or {})
            if token is not None:
                hdrs["Authorization"] = "Bearer " + token
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
                hdrs.setdefault("Content-Type", "application/json")
            conn.request(method, path, body=body, headers=hdrs)
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
        finally:
            conn.close()

    def login(self, username="admin", password="admin-test-pw"):
        status, _, body = self.request("POST", "/api/auth/login",
                                       body={"username": username, "password": password})
        if status != 200:
            raise RuntimeError(f"login failed: {status} {body!r}")
        return json.loads(body)["token"]


def run_binary(args, env=None, timeout=10):
    """Runs the binary to completion; returns (status, stdout, stderr) as text."""
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    full_env.update(sanitizer_env())
    full_env.update(env or {})
    p = subprocess.run([binary(), *args], env=full_env, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(), p.stderr.decode()
