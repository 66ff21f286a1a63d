"""The router, the root health route, the console tree and the fallback, over HTTPS."""
import re
import socket
import ssl
import time
import unittest
from urllib.parse import urljoin

import harness

HEALTH = b'{"arch":"zo","status":"healthy","version":"%s"}' % harness.VERSION.encode()
JSON_TYPE = "application/json; charset=utf-8"
NOT_FOUND = b'{"error":"API endpoint not found"}'


class Routing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()
        status, _, cls.page = cls.srv.request("GET", "/")
        assert status == 200

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_health(self):
        status, headers, body = self.srv.request("GET", "/health")
        self.assertEqual((status, body), (200, HEALTH))
        self.assertEqual(headers["content-type"], JSON_TYPE)

    def test_redirects(self):
        cases = [
            ("GET", "/health/", 301, "/health"),
            ("GET", "/api/extensions", 301, "/api/extensions/"),
            ("GET", "/api/extensions?x=1&y=2", 301, "/api/extensions/?x=1&y=2"),
            ("POST", "/api/extensions", 307, "/api/extensions/"),
            ("POST", "/api/trunks", 307, "/api/trunks/"),
            ("GET", "/api/calls/active/", 301, "/api/calls/active"),
            ("GET", "/assets", 301, "/assets/"),
        ]
        for method, path, status, location in cases:
            with self.subTest(method=method, path=path):
                got, headers, body = self.srv.request(method, path)
                self.assertEqual(got, status)
                self.assertEqual(headers["location"], location)
                if method == "GET":
                    self.assertEqual(body, f'<a href="{location}">Moved Permanently</a>.\n\n'.encode()
                                     .replace(b"&", b"&amp;"))
                else:
                    self.assertEqual(body, b"")

    def test_forwarded_prefix_is_cleaned_into_the_location(self):
        status, headers, _ = self.srv.request(
            "GET", "/health/", headers={"X-Forwarded-Prefix": "/pbx/../console//x<y>"})
        self.assertEqual(status, 301)
        self.assertEqual(headers["location"], "/console/xy/health")

    def test_fallback(self):
        cases = [
            ("GET", "/", 200, None),
            ("GET", "/trunks", 200, None),
            ("GET", "/api", 200, None),
            ("POST", "/", 200, None),
            ("POST", "/health", 200, None),
            ("GET", "/api/", 404, NOT_FOUND),
            ("GET", "/api/nothing", 404, NOT_FOUND),
            ("POST", "/api/system/stats", 404, NOT_FOUND),
            ("GET", "/api/auth/login", 404, NOT_FOUND),
            ("GET", "/api/calls/logs", 404, NOT_FOUND),
            ("PATCH", "/api/extensions/1", 404, NOT_FOUND),
            ("GET", "/api/calls/PJSIP%2F101/hangup", 404, NOT_FOUND),
            ("GET", "/assets/", 200, None),
            ("GET", "/assets/js/missing.js", 200, None),
            ("GET", "/assets/images/", 200, None),
            ("GET", "/assets/../../etc/passwd", 200, None),
            ("GET", "/assets/%2e%2e/%2e%2e/etc/passwd", 200, None),
        ]
        for method, path, status, body in cases:
            with self.subTest(method=method, path=path):
                got, headers, data = self.srv.request(method, path)
                self.assertEqual(got, status)
                if body is None:
                    self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                    self.assertEqual(data, self.page)
                else:
                    self.assertEqual(headers["content-type"], JSON_TYPE)
                    self.assertEqual(data, body)

    def test_head_gets_no_body(self):
        status, headers, body = self.srv.request("HEAD", "/health")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")

    def test_assets(self):
        status, headers, body = self.srv.request("GET", "/assets/js/main.js")
        self.assertEqual(status, 200)
        self.assertIn("javascript", headers["content-type"])
        self.assertNotIn("cache-control", headers)
        self.assertNotIn("last-modified", headers)
        status, headers, _ = self.srv.request("GET", "/assets/index.html")
        self.assertEqual((status, headers["location"]), (301, "./"))
        status, headers, _ = self.srv.request("GET", "/assets/images")
        self.assertEqual(status, 301)
        self.assertEqual(urljoin("/assets/images", headers["location"]), "/assets/images/")
        status, headers, part = self.srv.request("GET", "/assets/js/main.js",
                                                 headers={"Range": "bytes=0-9"})
        self.assertEqual(status, 206)
        self.assertEqual(part, body[:10])
        self.assertEqual(headers["content-range"], f"bytes 0-9/{len(body)}")

    def logLine(self, srv, marker):
        # The line is written before the answer; give the collector thread a moment.
        deadline = time.time() + 5
        while marker not in srv.out.text() and time.time() < deadline:
            time.sleep(0.02)
        lines = [l for l in srv.out.text().splitlines() if marker in l]
        self.assertTrue(lines, f"no request-log line with {marker!r}:\n{srv.out.text()}")
        return lines[-1]

    def test_request_log_line(self):
        # Without TRUSTED_PROXIES a forwarding header is anyone's claim: the peer is logged.
        self.srv.request("GET", "/health?probe=1", headers={"X-Forwarded-For": "203.0.113.9"})
        line = self.logLine(self.srv, "probe=1")
        self.assertRegex(line, r'^\[HTTP\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| 200 \| {0,12}\S+ \|'
                               r'       127\.0\.0\.1 \| GET     "/health\?probe=1"$')
        self.assertNotIn("\x1b", self.srv.out.text())

    def test_forwarded_for_is_believed_from_a_trusted_proxy(self):
        with harness.Server(env={"TRUSTED_PROXIES": "10.9.9.9, 127.0.0.0/8"}) as srv:
            srv.request("GET", "/health?probe=2",
                        headers={"X-Forwarded-For": "6.6.6.6, 203.0.113.9, 127.0.0.2"})
            line = self.logLine(srv, "probe=2")
            self.assertIn('|     203.0.113.9 | GET     "/health?probe=2"', line)

    def test_bad_trusted_proxies_stop_the_start(self):
        status, _, err = harness.run_binary([], env={"TRUSTED_PROXIES": "10.0.0.0/40",
                                                     "DB_PATH": "/tmp/never-made/x.db"})
        self.assertEqual(status, 1)
        self.assertIn('invalid proxy address or network "10.0.0.0/40"', err)

    def test_refusals_before_routing_are_logged(self):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        cases = [
            (b"GET /refused-431 HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n",
             431, "| 431 |"),  # the head never completed: no method or path to log
            (b"POST /refused-413 HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n",
             413, 'POST    "/refused-413"'),
            (b"GET /refused-400%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, '"/refused-400%zz"'),
            (b"GET /refused-bad HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", 400,
             '"/refused-bad"'),
        ]
        for raw, status, marker in cases:
            with self.subTest(status=status, marker=marker):
                with socket.create_connection(("127.0.0.1", self.srv.port), timeout=5) as s:
                    with ctx.wrap_socket(s) as tls:
                        tls.sendall(raw)
                        head = tls.recv(64)
                self.assertTrue(head.startswith(f"HTTP/1.1 {status} ".encode()), head)
                line = self.logLine(self.srv, marker)
                self.assertRegex(line, rf'^\[HTTP\] .* \| {status} \| .* \|       127\.0\.0\.1 \|')

    def test_plain_http_gets_the_400_text(self):
        with socket.create_connection(("127.0.0.1", self.srv.port), timeout=5) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        self.assertEqual(data, b"HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n")


if __name__ == "__main__":
    unittest.main()
