#!/usr/bin/python3
"""The reliability run: the real binary on loopback under a long mixed load with faults
injected, then the stops, the full disk, the TLS policy and a search for secrets in
what the server printed. Prints one table. Run through scripts/reliability.

Everything talks to 127.0.0.1 only. Python standard library plus Debian tools (openssl,
sslscan when installed).
"""
import argparse
import collections
import http.client
import json
import os
import random
import secrets
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def make_cert(directory):
    cert, key = os.path.join(directory, "server.crt"), os.path.join(directory, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


# ---------------------------------------------------------------- processes

class Secrets:
    """The run's secrets and every token handed out, for the output search."""

    def __init__(self):
        self.jwt = "rel-jwt-" + secrets.token_hex(16)
        self.admin = "rel-admin-" + secrets.token_hex(12)
        self.ami = "rel-ami-" + secrets.token_hex(12)
        self.tokens = set()
        self.lock = threading.Lock()

    def add_token(self, t):
        with self.lock:
            self.tokens.add(t)


class AMIPeer:
    """The scripted Asterisk on a fixed port, so it can be killed and started again."""

    def __init__(self, binary, secret, workdir):
        self.binary, self.secret, self.workdir = binary, secret, workdir
        self.port = free_port()
        self.proc = None
        self.start()

    def start(self):
        out = open(os.path.join(self.workdir, "ami-peer.out"), "ab")
        deadline = time.time() + 10
        while True:
            self.proc = subprocess.Popen(
                [self.binary, "--port", str(self.port), "--secret", self.secret,
                 "--channel", "Channel=PJSIP/101-00000001,CallerIDNum=101,Exten=102"],
                stdout=out, stderr=out)
            if self._wait_listening(2):
                return
            self.proc.kill()
            self.proc.wait()
            if time.time() > deadline:
                raise RuntimeError("the AMI peer did not start")

    def _wait_listening(self, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def freeze(self):
        # A hung process: the kernel still takes the bytes, nothing answers.
        self.proc.send_signal(signal.SIGSTOP)

    def thaw(self):
        self.proc.send_signal(signal.SIGCONT)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Server:
    """One server process; its standard output and error go to files kept for the search."""
    count = 0

    def __init__(self, binary, sec, workdir, db_path, peer=None, cert=None, name=None):
        Server.count += 1
        self.name = name or f"server{Server.count}"
        self.binary, self.sec, self.workdir, self.db_path, self.peer = binary, sec, workdir, db_path, peer
        self.cert = cert or make_cert(workdir)
        self.port = free_port()
        self.out_path = os.path.join(workdir, self.name + ".out")
        self.err_path = os.path.join(workdir, self.name + ".err")
        self.proc = None

    def env(self):
        e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "PORT": str(self.port),
             "SSL_CERT": self.cert[0], "SSL_KEY": self.cert[1], "DB_PATH": self.db_path,
             "ADMIN_PASSWORD": self.sec.admin, "JWT_SECRET": self.sec.jwt}
        if self.peer:
            e.update({"ASTERISK_HOST": "127.0.0.1", "ASTERISK_PORT": str(self.peer.port),
                      "ASTERISK_USER": "tellovaami", "ASTERISK_PASS": self.sec.ami})
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                e[k] = os.environ[k]
        return e

    def start(self, timeout=30):
        self.proc = subprocess.Popen([self.binary], env=self.env(), cwd=self.workdir,
                                     stdout=open(self.out_path, "ab"), stderr=open(self.err_path, "ab"))
        end = time.time() + timeout
        while time.time() < end:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.name} exited with {self.proc.returncode}: "
                                   + open(self.err_path, errors="replace").read()[-2000:])
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"{self.name} did not start listening")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def signal(self, sig):
        self.proc.send_signal(sig)

    def wait(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def rss(self):
        return rss_kb(self.proc.pid) if self.alive() else 0


def tls_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class Client:
    """One keep-alive HTTPS connection; a failed exchange drops it and the next opens a new one."""

    def __init__(self, port, timeout=30):
        self.port, self.timeout, self.conn = port, timeout, None
        self.ctx = tls_context()

    def request(self, method, path, body=None, token=None):
        """Returns (status or None on a transport failure, body bytes, seconds)."""
        hdrs = {}
        if token:
            hdrs["Authorization"] = "Bearer " + token
        if body is not None:
            body = json.dumps(body)
            hdrs["Content-Type"] = "application/json"
        t0 = time.monotonic()
        try:
            if self.conn is None:
                self.conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.ctx,
                                                        timeout=self.timeout)
            self.conn.request(method, path, body=body, headers=hdrs)
            resp = self.conn.getresponse()
            data = resp.read()
            if resp.getheader("Connection", "").lower() == "close":
                self.close()
            return resp.status, data, time.monotonic() - t0
        except (OSError, http.client.HTTPException):
            self.close()
            return None, b"", time.monotonic() - t0

    def close(self):
        if self.conn is not None:
            try:
                self.conn.close()
            except OSError:
                pass
            self.conn = None


def login(port, sec, password=None):
    c = Client(port)
    status, data, _ = c.request("POST", "/api/auth/login",
                                {"username": "admin", "password": password or sec.admin})
    c.close()
    if status != 200:
        raise RuntimeError(f"login failed: {status} {data[:200]!r}")
    token = json.loads(data)["token"]
    sec.add_token(token)
    return token


# ---------------------------------------------------------------- acknowledged writes

class Ledger:
    """Every write the server acknowledged, to be found (or found gone) in the file."""

    def __init__(self):
        self.lock = threading.Lock()
        self.created = {}    # extension number -> id, acknowledged with 201
        self.deleted = set()  # extension numbers whose delete was acknowledged
        self.uncertain = set()  # deletes that got no answer: either outcome is right
        self.next = 200000 + random.randrange(100000) * 10

    def number(self):
        with self.lock:
            self.next += 1
            return str(self.next)

    def ack_create(self, number, ident):
        with self.lock:
            self.created[number] = ident

    def unknown(self, number):
        with self.lock:
            self.uncertain.add(number)

    def ack_delete(self, number):
        with self.lock:
            self.deleted.add(number)

    def check(self, db_path):
        """(integrity text, acknowledged writes missing), read after the server stopped.
        Opened for writing: a journal left by an interrupted transaction is rolled back
        on open, as the next start of the server would."""
        db = sqlite3.connect(db_path, timeout=30)
        try:
            integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
            present = {r[0] for r in db.execute("SELECT extension FROM extensions")}
        finally:
            db.close()
        with self.lock:
            lost = [n for n in self.created
                    if n not in self.deleted and n not in self.uncertain and n not in present]
            resurrected = [n for n in self.deleted if n in present]
        return integrity, len(lost) + len(resurrected)


# ---------------------------------------------------------------- the soak

ASTERISK_PATHS = ("/api/calls/active", "/api/system/asterisk/status")


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.samples = []  # (monotonic end, kind, status, seconds)

    def add(self, kind, status, seconds):
        with self.lock:
            self.samples.append((time.monotonic(), kind, status, seconds))

    def snapshot(self):
        with self.lock:
            return list(self.samples)


class Soak:
    CONSOLE = ("/", "/js/main.js", "/css/main.css", "/index.html")
    ICONS = ("/fap/duotone/chart-bar", "/fap/duotone/address-book",
             "/fap/duotone/chart-pie?primary=%23336699&secondary=%2399aacc",
             "/images/Tellovarix-icon-only.png", "/images/Tellovarix-horizontal-with-text.png")
    READS = ("/api/extensions/", "/api/trunks/", "/api/call-logs/?limit=50", "/api/auth/me",
             "/api/call-logs/?limit=20&offset=100")
    STATS = ("/api/system/stats", "/api/call-logs/stats")

    def __init__(self, server, sec, ledger, connections, think):
        self.server, self.sec, self.ledger = server, sec, ledger
        self.connections, self.think = connections, think
        self.stats = Stats()
        self.probe = Stats()
        self.stop = threading.Event()
        self.tokens = [login(server.port, sec) for _ in range(4)]
        self.cut = collections.Counter()  # how slow and idle connections ended

    def kind_of(self, path):
        if path in ASTERISK_PATHS:
            return "asterisk"
        return "other"

    def worker(self, seed):
        rnd = random.Random(seed)
        c = Client(self.server.port)
        mine = []  # extensions this worker created and has not deleted
        token = rnd.choice(self.tokens)
        while not self.stop.is_set():
            r = rnd.random()
            if r < 0.25:
                kind, method, path, body = "console", "GET", rnd.choice(self.CONSOLE), None
            elif r < 0.40:
                kind, method, path, body = "icon", "GET", rnd.choice(self.ICONS), None
            elif r < 0.72:
                kind, method, path, body = "read", "GET", rnd.choice(self.READS), None
            elif r < 0.80:
                kind, method, path, body = "stats", "GET", rnd.choice(self.STATS), None
            elif r < 0.90:
                if mine and rnd.random() < 0.5:
                    number, ident = mine.pop(rnd.randrange(len(mine)))
                    status, _, secs = c.request("DELETE", f"/api/extensions/{ident}", token=token)
                    self.stats.add("delete", status, secs)
                    if status == 200:
                        self.ledger.ack_delete(number)
                    elif status is None:
                        self.ledger.unknown(number)  # it may or may not have happened
                    elif status >= 500:
                        mine.append((number, ident))  # try again later
                else:
                    number = self.ledger.number()
                    status, data, secs = c.request("POST", "/api/extensions/",
                                                   {"extension": number, "name": f"Soak {number}"},
                                                   token=token)
                    self.stats.add("create", status, secs)
                    if status == 201:
                        ident = json.loads(data)["extension"]["id"]
                        self.ledger.ack_create(number, ident)
                        mine.append((number, ident))
                self.stop.wait(rnd.expovariate(1.0 / self.think))
                continue
            elif r < 0.95:
                kind, method, path, body = "asterisk", "GET", rnd.choice(ASTERISK_PATHS), None
            elif r < 0.955:
                kind, method, path, body = "login", "POST", "/api/auth/login", {
                    "username": "admin", "password": self.sec.admin}
            else:
                # A console page load reuses the connection for several files.
                kind, method, path, body = "console", "GET", "/", None
            auth = token if path.startswith("/api/") and kind != "login" else None
            status, data, secs = c.request(method, path, body, token=auth)
            if kind == "login" and status == 200:
                self.sec.add_token(json.loads(data)["token"])
            self.stats.add(kind, status, secs)
            self.stop.wait(rnd.expovariate(1.0 / self.think))
        c.close()

    def prober(self):
        """The normal client beside the slow and idle ones: one authenticated read every 100 ms."""
        c = Client(self.server.port)
        while not self.stop.is_set():
            status, _, secs = c.request("GET", "/api/extensions/", token=self.tokens[0])
            self.probe.add("probe", status, secs)
            self.stop.wait(0.1)
        c.close()

    def idle(self):
        """Connects, completes the handshake and says nothing until the server hangs up."""
        ctx = tls_context()
        while not self.stop.is_set():
            t0 = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as raw:
                    with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                        s.settimeout(1)
                        while not self.stop.is_set():
                            try:
                                if s.recv(1) == b"":
                                    break
                            except socket.timeout:
                                continue
            except (OSError, ssl.SSLError):
                pass
            if not self.stop.is_set():
                self.cut[("idle", round(time.monotonic() - t0))] += 1

    def slow(self):
        """Sends a request head one byte a second: a trickling client."""
        ctx = tls_context()
        head = b"GET /api/extensions/ HTTP/1.1\r\nHost: localhost\r\n" + b"X-Pad: " + b"a" * 200
        while not self.stop.is_set():
            t0 = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as raw:
                    with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                        for b in head:
                            if self.stop.wait(1.0):
                                break
                            s.sendall(bytes([b]))
            except (OSError, ssl.SSLError):
                pass
            if not self.stop.is_set():
                self.cut[("slow", round(time.monotonic() - t0))] += 1

    def start(self, idle, slow):
        self.threads = []
        for i in range(self.connections):
            self.threads.append(threading.Thread(target=self.worker, args=(i,), daemon=True))
        self.threads.append(threading.Thread(target=self.prober, daemon=True))
        self.threads += [threading.Thread(target=self.idle, daemon=True) for _ in range(idle)]
        self.threads += [threading.Thread(target=self.slow, daemon=True) for _ in range(slow)]
        for t in self.threads:
            t.start()
            time.sleep(0.005)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=40)


def asterisk_connected(port, token, within):
    """Waits until the server's link answers; returns the seconds it took or None."""
    c = Client(port, timeout=15)
    t0 = time.monotonic()
    while time.monotonic() - t0 < within:
        status, _, _ = c.request("GET", "/api/system/asterisk/status", token=token)
        if status == 200:
            c.close()
            return time.monotonic() - t0
        time.sleep(0.5)
    c.close()
    return None


def lock_database(db_path, seconds):
    """Another process holding the file's exclusive lock."""
    code = ("import sqlite3, sys, time\n"
            "db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)\n"
            "db.execute('BEGIN EXCLUSIVE')\n"
            "print('locked', flush=True)\n"
            "time.sleep(float(sys.argv[2]))\n"
            "db.execute('COMMIT')\n")
    p = subprocess.Popen(["/usr/bin/python3", "-c", code, db_path, str(seconds)],
                         stdout=subprocess.PIPE)
    p.stdout.readline()
    return p


def window_figures(samples, start, end, kinds=None):
    inside = [s for s in samples if start <= s[0] - s[3] < end and (kinds is None or s[1] in kinds)]
    lat = [s[3] for s in inside]
    errors = sum(1 for s in inside if s[2] is None or s[2] >= 500)
    return len(inside), errors, percentile(lat, 99), max(lat) if lat else float("nan")


def run_soak(args, bins, sec, workdir, results):
    ledger = Ledger()
    peer = AMIPeer(bins["peer"], sec.ami, workdir)
    db_path = os.path.join(workdir, "soak", "tellovarix.db")
    srv = Server(bins["server"], sec, workdir, db_path, peer=peer, name="soak").start()
    try:
        token = login(srv.port, sec)
        linked = asterisk_connected(srv.port, token, 20)
        if linked is None:
            raise RuntimeError("the server never linked to the AMI peer")
        seed_call_logs(db_path, 5000)
        mem_start = srv.rss()
        duration = args.duration
        soak = Soak(srv, sec, ledger, args.connections, args.think)
        log(f"soak: {args.connections} connections + {args.idle} idle + {args.slow} slow + 1 probe "
            f"for {duration}s")
        t0 = time.monotonic()
        soak.start(args.idle, args.slow)

        faults = []  # (name, survived, detail)
        # The fault timeline, as fractions of the soak.
        plan = [(0.20, "asterisk killed", 0.035 * duration if duration >= 300 else 6),
                (0.40, "asterisk frozen", max(18.0, 0.05 * duration)),
                (0.65, "database locked 10 s", 10.0)]
        mem_middle = 0
        windows = []
        for frac, name, length in plan:
            at = t0 + frac * duration
            while time.monotonic() < at:
                time.sleep(0.2)
                if not mem_middle and time.monotonic() - t0 >= duration / 2:
                    mem_middle = srv.rss()
            start = time.monotonic()
            log(f"fault: {name} for {length:.0f}s")
            if name == "asterisk killed":
                peer.kill()
                time.sleep(length)
                peer.start()
                end = time.monotonic()
                back = asterisk_connected(srv.port, token, 45)
                detail = f"link back {back:.1f}s after restart" if back is not None else "link never back"
                ok = back is not None
            elif name == "asterisk frozen":
                peer.freeze()
                time.sleep(length)
                peer.thaw()
                end = time.monotonic()
                back = asterisk_connected(srv.port, token, 45)
                ok = back is not None
                detail = f"link back {back:.1f}s after thaw" if ok else "link never back"
            else:
                p = lock_database(db_path, length)
                p.wait()
                end = time.monotonic()
                # Writes must succeed again once the lock is gone.
                c = Client(srv.port)
                number = ledger.number()
                status, data, _ = c.request("POST", "/api/extensions/",
                                            {"extension": number, "name": "after lock"}, token=token)
                c.close()
                ok = status == 201
                if ok:
                    ledger.ack_create(number, json.loads(data)["extension"]["id"])
                detail = f"first write after the lock: {status}"
            # The window lasts until the server has recovered, plus a margin.
            windows.append((start, time.monotonic() + 2))
            ok = ok and srv.alive()
            faults.append((name, ok, start, end, detail))
        while time.monotonic() - t0 < duration:
            time.sleep(0.2)
            if not mem_middle and time.monotonic() - t0 >= duration / 2:
                mem_middle = srv.rss()
        mem_end = srv.rss()
        soak.finish()

        samples = soak.stats.snapshot()
        probe = soak.probe.snapshot()

        def in_window(s):
            begun = s[0] - s[3]
            return any(a <= begun <= b for a, b in windows)

        outside = [s for s in samples + probe if not in_window(s)]
        lat = [s[3] for s in samples]
        results["requests"] = len(samples) + len(probe)
        results["errors_outside"] = sum(1 for s in outside if s[2] is None or s[2] >= 500)
        results["errors_inside"] = sum(1 for s in samples + probe if in_window(s) and (s[2] is None or s[2] >= 500))
        results["p50"] = percentile(lat, 50)
        results["p99"] = percentile(lat, 99)
        results["probe_p50"] = percentile([s[3] for s in probe], 50)
        results["probe_p99"] = percentile([s[3] for s in probe], 99)
        results["probe_p99_outside"] = percentile([s[3] for s in probe if not in_window(s)], 99)
        results["mem"] = (mem_start, mem_middle, mem_end)
        results["duration"] = duration
        results["by_kind"] = collections.Counter(s[1] for s in samples)
        results["statuses"] = collections.Counter((s[1], s[2]) for s in samples if s[2] != 200)
        results["cut"] = soak.cut
        for name, ok, start, end, detail in faults:
            n, errs, p99, _ = window_figures(samples + probe, start, end + 2,
                                             kinds=("read", "stats", "console", "icon", "probe"))
            _, _, _, ast_max = window_figures(samples, start, end, kinds=("asterisk",))
            if name == "asterisk frozen":
                detail += f"; Asterisk-bound answers within {ast_max:.1f}s (max)"
                ok = ok and ast_max <= 11.5
            detail += f"; other routes: {n} requests, {errs} errors, p99 {p99 * 1000:.0f} ms"
            if name.startswith("asterisk"):
                ok = ok and errs == 0
            results.setdefault("faults", []).append((name, ok, detail))

        # TLS as a scanner sees it, on the soak's listener.
        results["tls"] = tls_policy(srv.port)

        srv.signal(signal.SIGTERM)
        rc = srv.wait(30)
        integrity, lost = ledger.check(db_path)
        results.setdefault("faults", []).append(
            ("SIGTERM after the soak", rc == 0 and integrity == "ok",
             f"exit {rc}, integrity {integrity}, {len(ledger.created)} creates acknowledged"))
        results["lost"] = results.get("lost", 0) + lost
        results["ack"] = results.get("ack", 0) + len(ledger.created) + len(ledger.deleted)
    finally:
        if srv.alive():
            srv.signal(signal.SIGKILL)
            srv.wait()
        peer.stop()


def seed_call_logs(db_path, n):
    db = sqlite3.connect(db_path, timeout=30)
    with db:
        db.executemany(
            "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, "
            "start_time, end_time) VALUES (?, ?, ?, ?, ?, ?, ?)",
            [(f"1797315090.{i}", str(100 + i % 50), str(200 + i % 70), i % 300,
              ("ANSWERED", "NO ANSWER", "BUSY", "FAILED")[i % 4],
              f"2026-12-{1 + i % 14:02d} {i % 24:02d}:{i % 60:02d}:00",
              f"2026-12-{1 + i % 14:02d} {i % 24:02d}:{i % 60:02d}:30") for i in range(n)])
    db.close()


# ---------------------------------------------------------------- stops and a full disk

def write_burst(port, token, ledger, threads, stop):
    def one():
        c = Client(port, timeout=10)
        while not stop.is_set():
            number = ledger.number()
            status, data, _ = c.request("POST", "/api/extensions/",
                                        {"extension": number, "name": "burst"}, token=token)
            if status == 201:
                ledger.ack_create(number, json.loads(data)["extension"]["id"])
            elif status is None:
                time.sleep(0.05)
        c.close()
    ts = [threading.Thread(target=one, daemon=True) for _ in range(threads)]
    for t in ts:
        t.start()
    return ts


def run_stop(args, bins, sec, workdir, sig, results):
    name = "SIGKILL" if sig == signal.SIGKILL else "SIGTERM"
    ledger = Ledger()
    db_path = os.path.join(workdir, name.lower(), "tellovarix.db")
    srv = Server(bins["server"], sec, workdir, db_path, name=name.lower()).start()
    token = login(srv.port, sec)
    stop = threading.Event()
    ts = write_burst(srv.port, token, ledger, 16, stop)
    time.sleep(args.burst)
    srv.signal(sig)
    rc = srv.wait(30)
    stop.set()
    for t in ts:
        t.join(timeout=20)
    integrity, lost = ledger.check(db_path)
    # And the file must serve the next start.
    again = Server(bins["server"], sec, workdir, db_path, name=name.lower() + "-restart")
    try:
        again.start()
        restarted = True
        again.signal(signal.SIGTERM)
        again.wait(20)
    except RuntimeError:
        restarted = False
    ok = integrity == "ok" and lost == 0 and restarted and (sig == signal.SIGKILL or rc == 0)
    results.setdefault("faults", []).append(
        (f"{name} during a write burst", ok,
         f"exit {rc}, integrity {integrity}, {len(ledger.created)} acknowledged, {lost} lost, "
         f"restart {'ok' if restarted else 'FAILED'}"))
    results["lost"] = results.get("lost", 0) + lost
    results["ack"] = results.get("ack", 0) + len(ledger.created)


def run_full_disk(args, bins, sec, workdir, results):
    name = "full file system"
    if os.geteuid() != 0:
        results.setdefault("skipped", []).append(f"{name}: needs root to mount a tmpfs")
        return
    mnt = tempfile.mkdtemp(prefix="tellovarix-full-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", mnt],
                       capture_output=True, text=True)
    if r.returncode != 0:
        results.setdefault("skipped", []).append(f"{name}: mount failed ({r.stderr.strip()})")
        os.rmdir(mnt)
        return
    srv = None
    try:
        ledger = Ledger()
        db_path = os.path.join(mnt, "data", "tellovarix.db")
        srv = Server(bins["server"], sec, workdir, db_path, name="fulldisk").start()
        token = login(srv.port, sec)
        # Leave the store a little room, then write until the disk refuses.
        filler = os.path.join(mnt, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        os.truncate(filler, max(0, os.path.getsize(filler) - 96 * 1024))
        c = Client(srv.port, timeout=15)
        refused, statuses = 0, collections.Counter()
        for _ in range(3000):
            number = ledger.number()
            status, data, _ = c.request("POST", "/api/extensions/",
                                        {"extension": number, "name": "x" * 200}, token=token)
            statuses[status] += 1
            if status == 201:
                ledger.ack_create(number, json.loads(data)["extension"]["id"])
            else:
                refused += 1
                if refused >= 20:
                    break
        read_status, _, _ = c.request("GET", "/api/extensions/", token=token)
        os.remove(filler)
        number = ledger.number()
        after, data, _ = c.request("POST", "/api/extensions/", {"extension": number, "name": "room again"},
                                   token=token)
        if after == 201:
            ledger.ack_create(number, json.loads(data)["extension"]["id"])
        c.close()
        alive = srv.alive()
        srv.signal(signal.SIGTERM)
        rc = srv.wait(20)
        integrity, lost = ledger.check(db_path)
        clean = all(s is not None and s < 600 for s in statuses)  # answered, never a dropped connection
        ok = refused > 0 and clean and alive and read_status == 200 and after == 201 and integrity == "ok" and lost == 0 and rc == 0
        shown = ", ".join(f"{k}×{v}" for k, v in sorted(statuses.items(), key=lambda kv: str(kv[0])))
        results.setdefault("faults", []).append(
            (f"{name} (4 MiB tmpfs)", ok,
             f"creates answered {shown}; list while full {read_status}; write after room {after}; "
             f"exit {rc}; integrity {integrity}; {lost} lost"))
        results["lost"] = results.get("lost", 0) + lost
        results["ack"] = results.get("ack", 0) + len(ledger.created)
    finally:
        if srv and srv.alive():
            srv.signal(signal.SIGKILL)
            srv.wait()
        subprocess.run(["umount", mnt], check=False)
        os.rmdir(mnt)


# ---------------------------------------------------------------- TLS policy

def tls_policy(port):
    """What a scanner sees: protocols and suites accepted, and probes that must fail."""
    lines = []
    probes = [("TLS 1.0", ["-tls1"], False), ("TLS 1.1", ["-tls1_1"], False),
              ("TLS 1.2 RSA key exchange", ["-tls1_2", "-cipher", "AES256-GCM-SHA384"], False),
              ("TLS 1.2 CBC", ["-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA"], False),
              ("TLS 1.2 ECDHE-RSA-AES256-GCM", ["-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"], True),
              ("TLS 1.3", ["-tls1_3"], True)]
    ok = True
    for name, opts, want in probes:
        p = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", *opts],
                           input=b"", capture_output=True, timeout=20)
        got = b"Cipher is (NONE)" not in p.stdout and p.returncode == 0
        ok = ok and got == want
        lines.append(f"{name}: {'accepted' if got else 'refused'}{'' if got == want else ' (WRONG)'}")
    scan = "sslscan not installed (scripts/install-deps --bench)"
    if shutil.which("sslscan"):
        p = subprocess.run(["sslscan", "--no-colour", f"127.0.0.1:{port}"], capture_output=True,
                           text=True, timeout=120)
        enabled = [l.split()[0] for l in p.stdout.splitlines() if l.strip().endswith("enabled")
                   and l.startswith(("SSLv", "TLSv"))]
        suites = [l.split()[4] if len(l.split()) > 4 else l for l in p.stdout.splitlines()
                  if l.startswith(("Preferred", "Accepted"))]
        weak = [s for s in suites if any(w in s for w in ("CBC", "SHA1", "RC4", "DES", "NULL", "EXP"))
                or (s.startswith("AES") and "ECDHE" not in s and not s.startswith("TLS_"))]
        ok = ok and set(enabled) <= {"TLSv1.2", "TLSv1.3"} and not weak
        scan = f"sslscan: protocols {' '.join(enabled) or '?'}; suites {' '.join(suites)}; weak {len(weak)}"
    lines.append(scan)
    return ok, lines


# ---------------------------------------------------------------- secrets

def search_outputs(workdir, sec):
    needles = {"JWT secret": sec.jwt, "admin password": sec.admin, "AMI secret": sec.ami}
    with sec.lock:
        tokens = list(sec.tokens)
    found = collections.Counter()
    scanned = 0
    for name in os.listdir(workdir):
        if not name.endswith((".out", ".err")) or name.startswith("ami-peer"):
            continue
        with open(os.path.join(workdir, name), "rb") as f:
            text = f.read().decode("utf-8", "replace")
        scanned += len(text)
        for what, needle in needles.items():
            if needle in text:
                found[what] += 1
        for t in tokens:
            # The signature alone identifies a token; a log must not hold any part of it.
            if t in text or t.rsplit(".", 1)[-1] in text:
                found["token"] += 1
    return scanned, len(tokens), found


# ---------------------------------------------------------------- fuzzing

def run_fuzz(seconds):
    p = subprocess.run([os.path.join(ROOT, "scripts", "fuzz"), "all", str(seconds)],
                       capture_output=True, text=True)
    figures = []
    for line in p.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0] == "fuzz:":
            figures.append((parts[1], parts[2], "FAILED" not in line))
    if p.returncode != 0 and not figures:
        figures.append(("(build)", p.stderr.strip().splitlines()[-1:] or ["failed"], False))
    return figures


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--server", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--quick", action="store_true", help="a 60 s soak at 50 connections")
    ap.add_argument("--fuzz-seconds", type=int, default=None)
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    if args.quick:
        args.duration, args.connections, args.idle, args.slow = 60, 50, 20, 5
        args.burst, args.think = 2, 0.3
        fuzz_seconds = 5 if args.fuzz_seconds is None else args.fuzz_seconds
    else:
        args.duration, args.connections, args.idle, args.slow = 600, 200, 50, 20
        args.burst, args.think = 4, 0.3
        fuzz_seconds = 30 if args.fuzz_seconds is None else args.fuzz_seconds
    bins = {"server": os.path.abspath(args.server), "peer": os.path.abspath(args.peer)}
    sec = Secrets()
    workdir = tempfile.mkdtemp(prefix="tellovarix-reliability-")
    results = {}
    started = time.monotonic()
    try:
        run_soak(args, bins, sec, workdir, results)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            log(f"fault: {signal.Signals(sig).name} during a write burst")
            run_stop(args, bins, sec, workdir, sig, results)
        log("fault: full file system")
        run_full_disk(args, bins, sec, workdir, results)
        scanned, ntokens, found = search_outputs(workdir, sec)
        results["secrets"] = (scanned, ntokens, found)
        fuzz = []
        if fuzz_seconds > 0:
            log(f"fuzz: every target for {fuzz_seconds}s")
            fuzz = run_fuzz(fuzz_seconds)
        results["fuzz"] = fuzz
    finally:
        if args.keep:
            log(f"work directory kept: {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    print_table(args, results, time.monotonic() - started)
    faults = results.get("faults", [])
    ok = (results.get("errors_outside", 1) == 0 and results.get("lost", 1) == 0
          and all(f[1] for f in faults) and results["tls"][0] and not sum(results["secrets"][2].values())
          and all(f[2] for f in results["fuzz"]))
    return 0 if ok else 1


def print_table(args, r, elapsed):
    mem = r.get("mem", (0, 0, 0))
    rows = [
        ("soak", f"{r['duration']} s, {args.connections} connections + {args.idle} idle + "
                 f"{args.slow} slow + 1 normal probe"),
        ("requests", f"{r['requests']} ({r['requests'] / r['duration']:.0f}/s); mix "
                     + ", ".join(f"{k} {v}" for k, v in sorted(r["by_kind"].items()))),
        ("errors (5xx or no answer)", f"{r['errors_outside']} outside fault windows; "
                                      f"{r['errors_inside']} inside them"),
        ("latency, whole mix", f"p50 {r['p50'] * 1000:.1f} ms, p99 {r['p99'] * 1000:.1f} ms"),
        ("latency, normal probe", f"p50 {r['probe_p50'] * 1000:.1f} ms, p99 {r['probe_p99'] * 1000:.1f} ms "
                                  f"(p99 outside fault windows {r['probe_p99_outside'] * 1000:.1f} ms)"),
        ("memory (RSS) start/middle/end", f"{mem[0] / 1024:.1f} / {mem[1] / 1024:.1f} / {mem[2] / 1024:.1f} MB"),
        ("slow and idle clients cut after", ", ".join(
            f"{k[0]} {k[1]} s ×{v}" for k, v in sorted(r["cut"].items())) or "none cut"),
    ]
    faults = r.get("faults", [])
    rows.append(("faults survived", f"{sum(1 for f in faults if f[1])} of {len(faults)}"))
    for name, ok, detail in faults:
        rows.append(("  " + name, ("ok: " if ok else "FAILED: ") + detail))
    for s in r.get("skipped", []):
        rows.append(("  skipped", s))
    rows.append(("acknowledged writes lost", f"{r.get('lost', 0)} of {r.get('ack', 0)}"))
    tls_ok, tls_lines = r["tls"]
    rows.append(("TLS policy", ("ok: " if tls_ok else "FAILED: ") + "; ".join(tls_lines)))
    scanned, ntokens, found = r["secrets"]
    rows.append(("secrets in output", (f"none ({scanned} bytes searched for the JWT secret, admin and AMI "
                                       f"passwords and {ntokens} tokens)") if not found else
                 "FOUND: " + ", ".join(f"{k} ×{v}" for k, v in found.items())))
    for target, execs, ok in r.get("fuzz", []):
        rows.append((f"fuzz {target}", f"{execs} executions{'' if ok else ' FAILED'}"))
    statuses = r.get("statuses")
    if statuses:
        rows.append(("non-200 answers", ", ".join(f"{k[0]} {k[1]}×{v}" for k, v in sorted(
            statuses.items(), key=lambda kv: (kv[0][0], str(kv[0][1]))))))
    rows.append(("run time", f"{elapsed:.0f} s"))
    width = max(len(k) for k, _ in rows)
    print()
    print(f"{'what':<{width}} | figure")
    print(f"{'-' * width}-+-{'-' * 60}")
    for k, v in rows:
        print(f"{k:<{width}} | {v}")


if __name__ == "__main__":
    sys.exit(main())
