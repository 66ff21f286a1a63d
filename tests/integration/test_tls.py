"""The HTTPS listener: TLS policy, ALPN, handshake failures, HTTP/1.1 connection
handling and the start failures of binding and certificate loading."""
import os
import re
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import unittest

import harness

HEALTH = b'{"arch":"zo","status":"healthy","version":"%s"}' % harness.VERSION.encode()


def s_client(port, *args):
    """Runs openssl s_client against the port; returns (handshake_ok, cipher, output)."""
    p = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", *args],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
    m = re.search(r"^New, (\S+), Cipher is (\S+)$", out, re.M)
    ok = p.returncode == 0 and m is not None and m.group(2) != "(NONE)"
    return ok, (m.group(2) if ok else None), out


def tls_socket(port, host="127.0.0.1", family=socket.AF_INET):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    raw = socket.socket(family, socket.SOCK_STREAM)
    raw.settimeout(10)
    raw.connect((host, port))
    return ctx.wrap_socket(raw)


def read_response(sock, buf=b""):
    """Reads one response (by Content-Length); returns (status line, headers, body, rest)."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError(f"connection closed inside a head: {buf!r}")
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return lines[0], headers, rest[:length], rest[length:]


def read_to_eof(sock):
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except (ConnectionResetError, ssl.SSLError):
        return data, True
    except socket.timeout:
        return data, False


class Policy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = {"rsa": harness.Server(cert_kind="rsa"), "ecdsa": harness.Server(cert_kind="ecdsa")}

    @classmethod
    def tearDownClass(cls):
        for srv in cls.servers.values():
            srv.stop()

    def test_versions_and_suites(self):
        # (certificate kind, s_client options, the cipher that must be negotiated or None for a refusal)
        cases = [
            ("rsa", ["-tls1_1"], None),
            ("rsa", ["-tls1"], None),
            ("rsa", ["-tls1_2", "-cipher", "AES128-GCM-SHA256"], None),
            ("rsa", ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"], None),
            ("rsa", ["-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"], None),
            ("rsa", ["-tls1_2"], "ECDHE-RSA-AES256-GCM-SHA384"),
            ("rsa", ["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"], "ECDHE-RSA-CHACHA20-POLY1305"),
            ("rsa", ["-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"], "TLS_AES_256_GCM_SHA384"),
            ("rsa", ["-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"], "TLS_CHACHA20_POLY1305_SHA256"),
            ("ecdsa", ["-tls1_1"], None),
            ("ecdsa", ["-tls1_2"], "ECDHE-ECDSA-AES256-GCM-SHA384"),
            ("ecdsa", ["-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"], "ECDHE-ECDSA-CHACHA20-POLY1305"),
            ("ecdsa", ["-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"], None),
            ("ecdsa", ["-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"], "TLS_AES_128_GCM_SHA256"),
        ]
        for kind, args, want in cases:
            with self.subTest(kind=kind, args=args):
                ok, cipher, out = s_client(self.servers[kind].port, *args)
                if want is None:
                    self.assertFalse(ok, out)
                else:
                    self.assertTrue(ok, out)
                    self.assertEqual(cipher, want)
        for kind in ("rsa", "ecdsa"):
            with self.subTest(kind=kind, plain_tls13=True):
                ok, _, out = s_client(self.servers[kind].port, "-tls1_3")
                self.assertTrue(ok, out)
                self.assertIn("New, TLSv1.3,", out)

    def test_alpn_never_selects_h2(self):
        port = self.servers["rsa"].port
        for offer, expected in [("h2,http/1.1", "ALPN protocol: http/1.1"),
                                ("http/1.1,h2", "ALPN protocol: http/1.1"),
                                ("h2", "No ALPN negotiated")]:
            with self.subTest(offer=offer):
                ok, _, out = s_client(port, "-alpn", offer)
                self.assertTrue(ok, out)
                self.assertIn(expected, out)
        # A real client that prefers h2 still gets HTTP/1.1 answers.
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        with ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10)) as s:
            self.assertEqual(s.selected_alpn_protocol(), "http/1.1")
            s.sendall(b"GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n")
            status, _, body, _ = read_response(s)
            self.assertEqual((status, body), ("HTTP/1.1 200 OK", HEALTH))

    def test_failed_handshakes_are_logged_and_serving_goes_on(self):
        srv = self.servers["ecdsa"]
        ok, _, _ = s_client(srv.port, "-tls1_1")
        self.assertFalse(ok)
        with socket.create_connection(("127.0.0.1", srv.port), timeout=5) as s:
            s.sendall(b"\x01\x02\x03 not tls")
            read_to_eof(s)
        status, _, body = srv.request("GET", "/health")
        self.assertEqual((status, body), (200, HEALTH))
        log = srv.err.text()
        self.assertRegex(log, r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: TLS handshake error from 127\.0\.0\.1:\d+: "
                              r".*unsupported protocol")
        self.assertRegex(log, r"http: TLS handshake error from 127\.0\.0\.1:\d+: "
                              r"tls: first record does not look like a TLS handshake")


class Connections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_keep_alive_and_pipelining(self):
        with tls_socket(self.srv.port) as s:
            for _ in range(2):
                s.sendall(b"GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n")
                status, headers, body, rest = read_response(s)
                self.assertEqual((status, body, rest), ("HTTP/1.1 200 OK", HEALTH, b""))
                self.assertEqual(headers["content-length"], str(len(HEALTH)))
                self.assertRegex(headers["date"], r"^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$")
                self.assertNotIn("connection", headers)
            # Three requests in one write are answered in order on the same connection.
            s.sendall(b"GET /health HTTP/1.1\r\nHost: a\r\n\r\n"
                      b"GET /health/ HTTP/1.1\r\nHost: a\r\n\r\n"
                      b"GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
            first, _, body1, rest = read_response(s)
            second, headers2, _, rest = read_response(s, rest)
            third, headers3, body3, rest = read_response(s, rest)
            self.assertEqual((first, body1), ("HTTP/1.1 200 OK", HEALTH))
            self.assertEqual((second, headers2["location"]), ("HTTP/1.1 301 Moved Permanently", "/health"))
            self.assertEqual((third, body3, headers3["connection"]), ("HTTP/1.1 200 OK", HEALTH, "close"))
            self.assertEqual(read_to_eof(s), (b"", True))

    def test_http10_closes_unless_asked_to_keep_alive(self):
        with tls_socket(self.srv.port) as s:
            s.sendall(b"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            status, headers, body, _ = read_response(s)
            self.assertEqual((status, body, headers["connection"]), ("HTTP/1.0 200 OK", HEALTH, "keep-alive"))
            s.sendall(b"GET /health HTTP/1.0\r\n\r\n")
            status, headers, body, _ = read_response(s)
            self.assertEqual((status, body, headers["connection"]), ("HTTP/1.0 200 OK", HEALTH, "close"))
            self.assertEqual(read_to_eof(s), (b"", True))

    def test_head_has_the_length_of_get(self):
        with tls_socket(self.srv.port) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n\r\n")
            _, get_headers, page, _ = read_response(s)
            s.sendall(b"HEAD / HTTP/1.1\r\nHost: a\r\n\r\nGET /health HTTP/1.1\r\nHost: a\r\n\r\n")
            buf = b""
            while b"\r\n\r\n" not in buf:
                buf += s.recv(65536)
            head, _, rest = buf.partition(b"\r\n\r\n")
            self.assertIn(f"Content-Length: {len(page)}".encode(), head)
            # No body follows the HEAD answer: the next bytes are the next answer.
            status, _, body, _ = read_response(s, rest)
            self.assertEqual((status, body), ("HTTP/1.1 200 OK", HEALTH))
            self.assertGreater(len(page), 0)
            self.assertEqual(get_headers["content-length"], str(len(page)))

    def test_malformed_requests_get_400_and_close(self):
        for raw in [b"GET /health HTTP/1.1\r\nBad Header\r\n\r\n",
                    b"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",
                    b"GET /health HTTP/9.9\r\nHost: a\r\n\r\n"]:
            with self.subTest(raw=raw), tls_socket(self.srv.port) as s:
                s.sendall(raw)
                status, headers, _, _ = read_response(s)
                self.assertEqual(status, "HTTP/1.1 400 Bad Request")
                self.assertEqual(headers["connection"], "close")
                self.assertTrue(read_to_eof(s)[1])

    def test_oversized_head_and_body(self):
        cases = [
            (b"GET /health HTTP/1.1\r\nHost: a\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n",
             "HTTP/1.1 431 Request Header Fields Too Large", b'{"error":"Request header fields too large"}'),
            (b"POST /api/auth/login HTTP/1.1\r\nHost: a\r\nContent-Length: 1048577\r\n\r\n",
             "HTTP/1.1 413 Request Entity Too Large", b'{"error":"Request body too large"}'),
            (b"POST /api/auth/login HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
             (b"10000\r\n" + b"x" * 0x10000 + b"\r\n") * 17,
             "HTTP/1.1 413 Request Entity Too Large", b'{"error":"Request body too large"}'),
        ]
        for raw, want_status, want_body in cases:
            with self.subTest(status=want_status, size=len(raw)), tls_socket(self.srv.port) as s:
                try:
                    s.sendall(raw)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass  # the server may answer and close before reading everything
                status, headers, body, _ = read_response(s)
                self.assertEqual((status, body), (want_status, want_body))
                self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
                self.assertEqual(headers["connection"], "close")
        # A head just under the limit is served.
        status, _, body = self.srv.request("GET", "/health", headers={"X-Pad": "a" * 7000})
        self.assertEqual((status, body), (200, HEALTH))

    def test_expect_continue(self):
        body = b'{"username":"nobody","password":"wrong"}'
        with tls_socket(self.srv.port) as s:
            s.sendall(b"POST /api/auth/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                      b"Expect: 100-continue\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n")
            interim, _, _, rest = read_response(s)
            self.assertEqual((interim, rest), ("HTTP/1.1 100 Continue", b""))
            s.sendall(body)
            status, _, answer, _ = read_response(s)
            self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
            self.assertIn(b'"error"', answer)

    def test_ipv4_and_ipv6(self):
        with tls_socket(self.srv.port) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: a\r\n\r\n")
            self.assertEqual(read_response(s)[2], HEALTH)
        try:
            s6 = tls_socket(self.srv.port, "::1", socket.AF_INET6)
        except OSError as e:
            self.skipTest(f"no IPv6 loopback: {e}")
        with s6:
            s6.sendall(b"GET /health?via=v6 HTTP/1.1\r\nHost: a\r\n\r\n")
            self.assertEqual(read_response(s6)[2], HEALTH)
        # The line is written before the answer, but reaches us through the reader thread.
        deadline = time.time() + 5
        while "via=v6" not in self.srv.out.text() and time.time() < deadline:
            time.sleep(0.02)
        line = [l for l in self.srv.out.text().splitlines() if "via=v6" in l][-1]
        self.assertIn("| ::1 |", re.sub(r" +", " ", line))


class BrokenConnection(unittest.TestCase):
    def test_peer_gone_before_the_answer_is_reported_not_answered(self):
        # Login runs bcrypt on a worker for tens of milliseconds; the client resets the
        # connection meanwhile, so writing the answer fails. Timing-dependent, hence
        # a few attempts.
        body = b'{"username":"admin","password":"admin-test-pw"}'
        with harness.Server() as srv:
            for _ in range(3):
                s = tls_socket(srv.port)
                s.sendall(b"GET /health HTTP/1.1\r\nHost: a\r\n\r\n")
                read_response(s)
                s.sendall(b"POST /api/auth/login HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer sekrit-token\r\n"
                          b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                time.sleep(0.03)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
                time.sleep(0.5)
                if "write: " in srv.err.text():
                    break
            log = srv.err.text()
            self.assertRegex(log, r"\n\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d write tcp 127\.0\.0\.1:\d+->"
                                  r"127\.0\.0\.1:\d+: write: (broken pipe|connection reset by peer)\n"
                                  r"POST /api/auth/login HTTP/1\.1\r\nHost: a\r\nAuthorization: \*\r\n")
            self.assertNotIn("sekrit-token", log)


class StartFailures(unittest.TestCase):
    def start_failure(self, env):
        srv = harness.Server(env=env, wait=False)
        try:
            self.assertEqual(srv.wait_exit(), 1)
            return srv.err.text().splitlines()[-1]
        finally:
            srv.stop()

    def test_bind_and_certificate_errors(self):
        other = tempfile.mkdtemp(prefix="tellovarix-it-")
        try:
            other_cert, other_key = harness.make_cert(other, "rsa", name="other")
            junk = os.path.join(other, "junk.pem")
            with open(junk, "w") as f:
                f.write("not a certificate\n")
            missing = os.path.join(other, "missing.key")
            cases = [
                ({"PORT": "http"}, "listen tcp :http: invalid port"),
                ({"PORT": "70000"}, "listen tcp :70000: invalid port"),
                ({"SSL_KEY": other_key}, "tls: private key does not match public key"),
                ({"SSL_KEY": missing}, f"open {missing}: no such file or directory"),
                ({"SSL_CERT": junk}, f"tls: failed to find a PEM certificate in {junk}: "),
                ({"SSL_CERT": other_cert, "SSL_KEY": junk}, f"tls: failed to find a PEM private key in {junk}: "),
            ]
            for env, message in cases:
                with self.subTest(env=env):
                    last = self.start_failure(env)
                    self.assertIn("❌ Failed to start server: " + message, last)
        finally:
            subprocess.run(["rm", "-rf", other], check=False)


if __name__ == "__main__":
    unittest.main()
