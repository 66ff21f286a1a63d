"""Shared pieces of the Python benchmarks: a server process on loopback with its own
certificate and database, TLS requests, percentiles. Imported, not run."""
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def client_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def percentile(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    k = min(len(v) - 1, max(0, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[k]


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Server:
    """One server binary on a free port with a temporary database."""

    def __init__(self, binary, env=None):
        self.dir = tempfile.mkdtemp(prefix="tellovarix-bench-")
        self.port = free_port()
        cert, key = os.path.join(self.dir, "server.crt"), os.path.join(self.dir, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        full = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PORT": str(self.port),
                "SSL_CERT": cert, "SSL_KEY": key,
                "DB_PATH": os.path.join(self.dir, "data", "tellovarix.db"),
                "ADMIN_PASSWORD": "bench-password", "JWT_SECRET": "bench-secret"}
        full.update(env or {})
        self.out = open(os.path.join(self.dir, "stdout.log"), "wb")
        self.err = open(os.path.join(self.dir, "stderr.log"), "wb")
        self.proc = subprocess.Popen([binary], env=full, stdout=self.out, stderr=self.err)
        wait_port(self.port)
        self.ctx = client_context()

    def connection(self, timeout=60):
        import http.client
        return http.client.HTTPSConnection("127.0.0.1", self.port, context=self.ctx,
                                           timeout=timeout)

    def request(self, method, path, body=None, token=None, conn=None, timeout=60, headers=None):
        own = conn is None
        c = conn or self.connection(timeout)
        try:
            headers = dict(headers or {})
            if token:
                headers["Authorization"] = "Bearer " + token
            if body is not None:
                body = json.dumps(body)
                headers["Content-Type"] = "application/json"
            c.request(method, path, body=body, headers=headers)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            if own:
                c.close()

    def login(self):
        status, body = self.request("POST", "/api/auth/login",
                                    {"username": "admin", "password": "bench-password"})
        assert status == 200, (status, body)
        return json.loads(body)["token"]

    def rss_kb(self):
        return rss_kb(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)
