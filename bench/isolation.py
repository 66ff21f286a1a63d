#!/usr/bin/env python3
"""How well the API keeps serving while one dependency misbehaves, for one or more
binaries run one after another in the same run (so their figures sit side by side):

  frozen Asterisk  the scripted AMI peer is stopped with SIGSTOP (a hung Asterisk: the
                   connection stays open, nothing answers); 50 requests to
                   GET /api/calls/active are sent at once while one client keeps reading
                   the authenticated extension list. Reported: the list's p50/p99 before
                   and during, how many Asterisk-bound requests had an answer within 11 s
                   and the slowest, and how long until the link was declared dead
                   (calls answer 503 at once).
  login flood      64 keep-alive connections post wrong passwords (bcrypt each; each
                   attempt with a fresh user name and forwarded address, so the failed-login
                   throttle does not answer before bcrypt runs) while
                   the same client reads the list; the list's p50/p99 and logins/s.

Goals: list p99 < 50 ms with Asterisk frozen, every Asterisk-bound answer within 11 s.

Usage: bench/isolation.py --peer build/tests/ami_peer/ami_peer NAME=BINARY [NAME=BINARY...]
"""
import argparse
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

CALLS = 50
FLOOD_CONNECTIONS = 64
FLOOD_SECONDS = 10
CLIENT_TIMEOUT = 40.0


def start_peer(peer):
    p = subprocess.Popen([peer, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = p.stdout.readline().decode()
    port = int(line.rsplit(":", 1)[1])
    return p, port


def list_latencies(srv, token, stop, out):
    conn = srv.connection(CLIENT_TIMEOUT)
    while not stop.is_set():
        t = time.monotonic()
        try:
            status, _ = srv.request("GET", "/api/extensions/", token=token, conn=conn)
        except Exception:  # noqa: BLE001 - a timed-out read counts as its whole wait
            status = 0
            conn.close()
            conn = srv.connection(CLIENT_TIMEOUT)
        out.append((time.monotonic() - t) * 1000.0)
        if status != 200:
            out[-1] = max(out[-1], CLIENT_TIMEOUT * 1000.0)
        time.sleep(0.01)
    conn.close()


def measure_list(srv, token, n=200):
    conn = srv.connection()
    lat = []
    for _ in range(n):
        t = time.monotonic()
        srv.request("GET", "/api/extensions/", token=token, conn=conn)
        lat.append((time.monotonic() - t) * 1000.0)
    conn.close()
    return lat


def run(binary, peer_bin):
    peer, peer_port = start_peer(peer_bin)
    srv = benchlib.Server(binary, {"ASTERISK_HOST": "127.0.0.1", "ASTERISK_PORT": str(peer_port),
                                   "ASTERISK_PASS": "tellova-secret-5038",
                                   "TRUSTED_PROXIES": "127.0.0.1"})
    r = {}
    try:
        token = srv.login()
        deadline = time.time() + 20
        while srv.request("GET", "/api/calls/active", token=token)[0] != 200:
            if time.time() > deadline:
                raise RuntimeError("AMI link never came up")
            time.sleep(0.2)
        for i in range(100):
            srv.request("POST", "/api/extensions/", {"extension": str(2000 + i),
                                                     "name": f"Bench {i}"}, token=token)
        idle = measure_list(srv, token)
        r["list idle p50/p99 ms"] = (benchlib.percentile(idle, 50), benchlib.percentile(idle, 99))

        # ---- frozen Asterisk
        os.kill(peer.pid, signal.SIGSTOP)
        frozen_at = time.monotonic()
        stop = threading.Event()
        during = []
        reader = threading.Thread(target=list_latencies, args=(srv, token, stop, during))
        reader.start()
        results = []
        lock = threading.Lock()

        def call():
            t = time.monotonic()
            try:
                status, _ = srv.request("GET", "/api/calls/active", token=token,
                                        timeout=CLIENT_TIMEOUT)
            except Exception:  # noqa: BLE001
                status = 0
            with lock:
                results.append((time.monotonic() - t, status))

        callers = [threading.Thread(target=call) for _ in range(CALLS)]
        for c in callers:
            c.start()
        for c in callers:
            c.join()
        # When is the link declared dead: a call that answers 503 in under a second.
        dead_after = None
        while time.monotonic() - frozen_at < CLIENT_TIMEOUT:
            t = time.monotonic()
            try:
                status, _ = srv.request("GET", "/api/calls/active", token=token, timeout=15)
            except Exception:  # noqa: BLE001
                status = 0
            if status == 503 and time.monotonic() - t < 1.0:
                dead_after = time.monotonic() - frozen_at
                break
            time.sleep(0.25)
        stop.set()
        reader.join()
        os.kill(peer.pid, signal.SIGCONT)
        answered = [t for t, s in results if s != 0]
        statuses = {}
        for _, s in results:
            statuses[s] = statuses.get(s, 0) + 1
        r["list frozen p50/p99 ms"] = (benchlib.percentile(during, 50),
                                       benchlib.percentile(during, 99))
        r["list frozen max ms"] = max(during) if during else float("nan")
        r["calls answered <= 11 s"] = sum(1 for t, s in results if s != 0 and t <= 11.0)
        r["calls slowest s"] = max(t for t, _ in results)
        r["calls statuses"] = " ".join(f"{k or 'none'}:{v}" for k, v in sorted(statuses.items()))
        r["link dead after s"] = dead_after if dead_after is not None else float("nan")
        del answered

        # ---- login flood
        time.sleep(2)
        stop = threading.Event()
        logins = [0]

        def flood(n):
            conn = srv.connection(CLIENT_TIMEOUT)
            i = 0
            while not stop.is_set():
                i += 1
                # A fresh name and (through a trusted proxy) a fresh address each time,
                # so the failed-login throttle never answers before bcrypt has run.
                try:
                    srv.request("POST", "/api/auth/login",
                                {"username": f"guess-{n}-{i}", "password": "wrong guess"},
                                conn=conn,
                                headers={"X-Forwarded-For": f"10.{n}.{i // 250 % 250}.{i % 250 + 1}"})
                    with lock:
                        logins[0] += 1
                except Exception:  # noqa: BLE001
                    conn.close()
                    conn = srv.connection(CLIENT_TIMEOUT)
            conn.close()

        flooders = [threading.Thread(target=flood, args=(n,)) for n in range(FLOOD_CONNECTIONS)]
        for f in flooders:
            f.start()
        time.sleep(1)
        during = []
        stop_reader = threading.Event()
        reader = threading.Thread(target=list_latencies, args=(srv, token, stop_reader, during))
        t0 = time.monotonic()
        count0 = logins[0]
        reader.start()
        time.sleep(FLOOD_SECONDS)
        stop_reader.set()
        reader.join()
        rate = (logins[0] - count0) / (time.monotonic() - t0)
        stop.set()
        for f in flooders:
            f.join()
        r["list flood p50/p99 ms"] = (benchlib.percentile(during, 50),
                                      benchlib.percentile(during, 99))
        r["wrong logins/s"] = rate
    finally:
        srv.stop()
        try:
            os.kill(peer.pid, signal.SIGCONT)
        except OSError:
            pass
        peer.terminate()
        peer.wait()
    return r


def fmt(v):
    if isinstance(v, tuple):
        return "/".join(fmt(x) for x in v)
    if isinstance(v, float):
        return f"{v:.1f}"
    return str(v)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer", required=True)
    ap.add_argument("binaries", nargs="+", help="NAME=PATH")
    a = ap.parse_args()
    results = []
    for spec in a.binaries:
        name, path = spec.split("=", 1)
        print(f"running {name} ({path}) ...", flush=True)
        results.append((name, run(path, a.peer)))
    keys = list(results[0][1].keys())
    width = max(len(k) for k in keys) + 2
    print("".ljust(width) + "".join(n.rjust(22) for n, _ in results))
    for k in keys:
        print(k.ljust(width) + "".join(fmt(r[k]).rjust(22) for _, r in results))
    print("goals: list frozen p99 < 50 ms; calls answered <= 11 s: 50 of 50")


if __name__ == "__main__":
    main()
