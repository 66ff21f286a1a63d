#!/usr/bin/env python3
"""What a connection costs in resident memory, and whether a burst's memory is given
back, for one or more binaries run one after another in the same run:

  per idle connection before the handshake: N TCP connections that send nothing;
  per idle connection after the handshake:  the same N after a TLS handshake each
                                            (no request);
  after a burst:  BURST connections opened, each handshakes and reads /health, all
                  held open together, then closed; resident memory before the burst,
                  at its peak, and SETTLE seconds after the last close.

Goals: <= 16 KB per connection before the handshake, <= 48 KB after, and memory
SETTLE (60) s after the burst within 25 % of its level before.

Usage: bench/memory.py NAME=BINARY [NAME=BINARY...]
Settings: IDLE (default 2000), BURST (default 10000), SETTLE (default 60).
"""
import os
import resource
import socket
import ssl
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

IDLE = int(os.environ.get("IDLE", "2000"))
BURST = int(os.environ.get("BURST", "10000"))
SETTLE = float(os.environ.get("SETTLE", "60"))


def settle_rss(srv, seconds=1.5):
    time.sleep(seconds)
    return srv.rss_kb()


def open_tcp(port, n):
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        socks.append(s)
    return socks


def handshake_all(socks, ctx):
    def one(s):
        t = ctx.wrap_socket(s, do_handshake_on_connect=False)
        t.settimeout(30)
        t.do_handshake()
        return t
    with ThreadPoolExecutor(8) as ex:
        return list(ex.map(one, socks))


def connect_and_handshake(port, n, ctx):
    # Each connection handshakes as soon as it is open: opening thousands first would
    # leave the last ones past the server's 30 s handshake deadline.
    def one(_):
        s = socket.create_connection(("127.0.0.1", port))
        t = ctx.wrap_socket(s, do_handshake_on_connect=False)
        t.settimeout(30)
        t.do_handshake()
        return t
    with ThreadPoolExecutor(8) as ex:
        return list(ex.map(one, range(n)))


def health_all(tlss):
    req = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"

    def one(t):
        t.sendall(req)
        data = b""
        while b"\r\n\r\n" not in data or not data.endswith(b"}"):
            chunk = t.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.startswith(b"HTTP/1.1 200")
    with ThreadPoolExecutor(8) as ex:
        return sum(ex.map(one, tlss))


def close_all(socks):
    for s in socks:
        try:
            s.close()
        except OSError:
            pass


def run(binary):
    srv = benchlib.Server(binary)
    ctx = benchlib.client_context()
    r = {}
    try:
        # Warm up: the first handshakes and requests allocate what every later one reuses.
        warm = connect_and_handshake(srv.port, 50, ctx)
        health_all(warm)
        close_all(warm)
        base = settle_rss(srv, 3)
        socks = open_tcp(srv.port, IDLE)
        tcp = settle_rss(srv)
        r["KB/conn before handshake"] = (tcp - base) / IDLE
        tlss = handshake_all(socks, ctx)
        tls = settle_rss(srv)
        r["KB/conn after handshake"] = (tls - base) / IDLE
        health_all(tlss)
        served = settle_rss(srv)
        r["KB/conn after one request"] = (served - base) / IDLE
        close_all(tlss)

        time.sleep(3)
        before = srv.rss_kb()
        burst = connect_and_handshake(srv.port, BURST, ctx)
        ok = health_all(burst)
        peak = settle_rss(srv, 1)
        close_all(burst)
        after = settle_rss(srv, SETTLE)
        r["burst answered"] = f"{ok}/{BURST}"
        r["RSS before burst MB"] = before / 1024
        r["RSS peak MB"] = peak / 1024
        r[f"RSS {SETTLE:.0f} s after MB"] = after / 1024
        r["after / before"] = after / before
    finally:
        srv.stop()
    return r


def fmt(v):
    return f"{v:.2f}" if isinstance(v, float) else str(v)


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    results = []
    for spec in sys.argv[1:]:
        name, path = spec.split("=", 1)
        print(f"running {name} ({path}) ...", flush=True)
        results.append((name, run(path)))
    keys = list(results[0][1].keys())
    width = max(len(k) for k in keys) + 2
    print("".ljust(width) + "".join(n.rjust(16) for n, _ in results))
    for k in keys:
        print(k.ljust(width) + "".join(fmt(r[k]).rjust(16) for _, r in results))
    print("goals: <= 16 KB/conn before the handshake, <= 48 KB after; after / before <= 1.25")


if __name__ == "__main__":
    ssl  # noqa: B018 - imported for the client context's sake
    main()
