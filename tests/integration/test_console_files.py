"""The icon endpoint, the console files' validators and gzip forms, and the security
headers, against the real binary over HTTPS."""
import gzip
import os
import re
import unittest

import harness

ICONS = os.path.join(harness.ROOT, "assets", "fap", "duotone")
SVG = "image/svg+xml"


def stored(name):
    with open(os.path.join(ICONS, name + ".svg"), "rb") as f:
        return f.read()


def coloured(name, primary, secondary):
    return stored(name).replace(b"{{primary}}", primary).replace(b"{{secondary}}", secondary)


class IconEndpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()
        _, _, cls.page = cls.srv.request("GET", "/")

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_colours_from_the_query(self):
        cases = [
            # query, expected primary, expected secondary
            ("?primary=%232563eb&secondary=%2393c5fd", b"#2563eb", b"#93c5fd"),
            ("", b"#2563eb", b"#93c5fd"),
            ("?primary=%23dc2626", b"#dc2626", b"#93c5fd"),
            ("?secondary=red&primary=%23000", b"#000", b"red"),
            # An empty value counts as given; a second value of the same name does not.
            ("?primary=&secondary=", b"", b""),
            ("?primary=%23111111&primary=%23222222", b"#111111", b"#93c5fd"),
            # Values land in an attribute: markup characters arrive as references.
            ("?primary=%22%3E%3Cscript%3E&secondary=a%26b%27",
             b"&#34;&gt;&lt;script&gt;", b"a&amp;b&#39;"),
        ]
        for query, primary, secondary in cases:
            with self.subTest(query=query):
                status, headers, body = self.srv.request("GET", "/fap/duotone/lock" + query)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], SVG)
                self.assertEqual(headers["cache-control"], "public, max-age=3600")
                self.assertEqual(body, coloured("lock", primary, secondary))

    def test_the_stored_file_carries_both_placeholders_once(self):
        body = stored("lock")
        self.assertEqual(body.count(b'fill="{{primary}}"'), 1)
        self.assertEqual(body.count(b'fill="{{secondary}}"'), 1)
        self.assertRegex(body, rb'^<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">'
                               rb'<!--[^>]*MIT License[^>]*--><defs><style>\.fa-secondary\{opacity:\.4\}'
                               rb'</style></defs><path class="fa-secondary" [^>]*/>'
                               rb'<path class="fa-primary" [^>]*/></svg>$')

    def test_names_that_are_not_icon_files(self):
        # Each either lands in the icon route and gets an empty 404, or (an encoded
        # slash makes more segments than the route has) matches no route and gets the
        # console page. None reaches a file outside the icon tree.
        cases = [
            ("/fap/solid/lock", 404), ("/fap/duotone/no-such-icon", 404),
            ("/fap/duotone/lock.svg", 404), ("/fap/duotone/lock.SVG", 404),
            ("/fap/duotone/Lock", 404), ("/fap/DUOTONE/lock", 404),
            ("/fap/duotone/..", 404), ("/fap/duotone/%2E%2E", 404), ("/fap/%2E%2E/index", 404),
            ("/fap/duotone/.svg", 404), ("/fap/duotone/lock%00", 404),
            ("/fap/duotone/lock%20", 404),
            ("/fap/..%2Fimages/Tellovarix-icon-only", "page"),
            ("/fap/duotone/%2E%2E%2Flock", "page"),
            ("/fap/duotone/%2e%2e%2f%2e%2e%2findex", "page"),
        ]
        for path, want in cases:
            with self.subTest(path=path):
                status, headers, body = self.srv.request("GET", path)
                if want == "page":
                    self.assertEqual((status, body), (200, self.page))
                else:
                    self.assertEqual((status, body), (404, b""))
                    self.assertNotIn("content-type", headers)

    def test_routing_around_the_endpoint(self):
        status, headers, _ = self.srv.request("GET", "/fap/duotone/lock/")
        self.assertEqual((status, headers["location"]), (301, "/fap/duotone/lock"))
        status, headers, body = self.srv.request("GET", "/fap/duotone")
        self.assertEqual((status, body), (200, self.page))
        status, headers, body = self.srv.request("HEAD", "/fap/duotone/lock")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")

    def test_the_plain_file_is_not_rewritten(self):
        status, headers, body = self.srv.request("GET", "/assets/fap/duotone/lock.svg")
        self.assertEqual((status, body), (200, stored("lock")))
        self.assertNotIn("cache-control", headers)

    def test_every_name_the_console_uses(self):
        # The page's images, the script's icon elements, and synonyms both ways round.
        names = ["user", "lock", "sign-in", "magnifying-glass", "bell", "user-circle",
                 "angle-down", "cog", "sign-out", "chart-line", "info-circle", "server",
                 "circle-check", "phone-volume", "users", "box-archive", "check",
                 "check-circle", "circle", "circle-exclamation", "clock", "code-branch",
                 "copy", "database", "diagram-project", "download", "edit",
                 "exclamation-triangle", "gear", "microphone", "network-wired", "phone",
                 "phone-check", "phone-missed", "phone-slash", "play", "plus", "refresh",
                 "route", "save", "shield", "spinner", "times", "trash",
                 "triangle-exclamation", "user-check", "user-plus", "voicemail", "webhook"]
        for name in names:
            with self.subTest(name=name):
                status, headers, body = self.srv.request(
                    "GET", f"/fap/duotone/{name}?primary=%23010203&secondary=%23040506")
                self.assertEqual((status, headers["content-type"]), (200, SVG))
                self.assertIn(b'fill="#010203"', body)
                self.assertIn(b'fill="#040506"', body)
                self.assertNotIn(b"{{", body)
        for a, b in [("cog", "gear"), ("circle-check", "check-circle"),
                     ("triangle-exclamation", "exclamation-triangle")]:
            self.assertEqual(stored(a), stored(b))

    def test_the_licence_ships(self):
        status, _, body = self.srv.request("GET", "/assets/fap/LICENSE.txt")
        self.assertEqual(status, 200)
        self.assertIn(b"MIT License", body)
        self.assertIn(b"Phosphor Icons", body)


class ConsoleFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_validators_and_304(self):
        for path in ["/assets/js/main.js", "/assets/css/main.css", "/",
                     "/assets/images/Tellovarix-icon-only.png", "/trunks"]:
            with self.subTest(path=path):
                status, headers, body = self.srv.request("GET", path)
                self.assertEqual(status, 200)
                tag = headers["etag"]
                self.assertRegex(tag, r'^"[0-9a-f]{16}"$')
                for none_match in [tag, f"W/{tag}", f'"other", {tag}', "*"]:
                    status, h, again = self.srv.request("GET", path,
                                                        headers={"If-None-Match": none_match})
                    self.assertEqual((status, again), (304, b""), none_match)
                    self.assertEqual(h["etag"], tag)
                status, _, again = self.srv.request("GET", path,
                                                    headers={"If-None-Match": '"other"'})
                self.assertEqual((status, again), (200, body))

    def test_the_tag_follows_the_content(self):
        _, h1, _ = self.srv.request("GET", "/assets/js/main.js")
        _, h2, _ = self.srv.request("GET", "/assets/css/main.css")
        self.assertNotEqual(h1["etag"], h2["etag"])
        # The page for "/" and for a view path is the same file with the same tag.
        _, h3, _ = self.srv.request("GET", "/")
        _, h4, _ = self.srv.request("GET", "/call-logs")
        self.assertEqual(h3["etag"], h4["etag"])

    def test_gzip_when_accepted(self):
        _, plain_headers, plain = self.srv.request("GET", "/assets/css/fap-names.css")
        self.assertGreater(len(plain), 4096, "the sheet is large enough to be stored gzipped")
        cases = [
            ("gzip", True), ("gzip, deflate, br", True), ("br;q=1.0, gzip;q=0.8", True),
            ("*", True), ("identity", False), ("gzip;q=0", False), ("deflate", False),
            ("", False),
        ]
        for accept, zipped in cases:
            with self.subTest(accept=accept):
                status, headers, body = self.srv.request(
                    "GET", "/assets/css/fap-names.css", headers={"Accept-Encoding": accept})
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("vary"), "Accept-Encoding")
                if zipped:
                    self.assertEqual(headers["content-encoding"], "gzip")
                    self.assertEqual(gzip.decompress(body), plain)
                    self.assertLess(len(body), len(plain))
                    self.assertEqual(headers["etag"], plain_headers["etag"][:-1] + '-gz"')
                else:
                    self.assertNotIn("content-encoding", headers)
                    self.assertEqual(body, plain)
        # The gzip form has its own tag: the plain one does not validate it.
        status, _, _ = self.srv.request("GET", "/assets/css/fap-names.css",
                                        headers={"Accept-Encoding": "gzip",
                                                 "If-None-Match": plain_headers["etag"]})
        self.assertEqual(status, 200)

    def test_ranges_count_the_stored_bytes(self):
        path = "/assets/css/fap-names.css"
        _, headers, plain = self.srv.request("GET", path)
        status, h, part = self.srv.request("GET", path,
                                           headers={"Range": "bytes=0-9", "Accept-Encoding": "gzip"})
        self.assertEqual((status, part), (206, plain[:10]))
        self.assertNotIn("content-encoding", h)
        # If-Range with the current tag keeps the range; any other value asks for it all.
        status, _, part = self.srv.request("GET", path,
                                           headers={"Range": "bytes=0-9", "If-Range": headers["etag"]})
        self.assertEqual((status, part), (206, plain[:10]))
        status, _, whole = self.srv.request("GET", path,
                                            headers={"Range": "bytes=0-9", "If-Range": '"old"'})
        self.assertEqual((status, whole), (200, plain))

    def test_small_files_and_images_have_no_gzip_form(self):
        for path in ["/assets/images/Tellovarix-icon-only.png", "/assets/fap/duotone/lock.svg"]:
            with self.subTest(path=path):
                _, headers, _ = self.srv.request("GET", path, headers={"Accept-Encoding": "gzip"})
                self.assertNotIn("content-encoding", headers)
                self.assertNotIn("vary", headers)


class SecurityHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()
        cls.token = cls.srv.login()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_on_every_answer(self):
        cases = [
            ("GET", "/", None, 200), ("GET", "/assets/js/main.js", None, 200),
            ("GET", "/fap/duotone/lock", None, 200), ("GET", "/fap/duotone/nope", None, 404),
            ("GET", "/health", None, 200), ("GET", "/api/nope", None, 404),
            ("GET", "/api/auth/me", None, 401), ("GET", "/api/auth/me", self.token, 200),
            ("GET", "/assets/images", None, 301), ("POST", "/api/auth/login", "{", 400),
            ("GET", "/assets/js/main.js", None, 304),
        ]
        for method, path, extra, status in cases:
            with self.subTest(method=method, path=path, status=status):
                headers = {}
                token = None
                body = None
                if status == 304:
                    _, h, _ = self.srv.request("GET", path)
                    headers["If-None-Match"] = h["etag"]
                elif method == "POST":
                    body = extra
                    headers["Content-Type"] = "application/json"
                else:
                    token = extra
                got, h, _ = self.srv.request(method, path, body=body, headers=headers, token=token)
                self.assertEqual(got, status)
                csp = h["content-security-policy"]
                directives = dict(d.strip().split(" ", 1) for d in csp.split(";"))
                for name in ["default-src", "script-src", "style-src", "img-src"]:
                    self.assertEqual(directives[name], "'self'", name)
                # Besides its own origin, the console reads only the release listing.
                self.assertEqual(directives["connect-src"], "'self' https://download.tellovarix.org")
                self.assertEqual(directives["frame-ancestors"], "'none'")
                self.assertNotIn("unsafe", csp)
                self.assertEqual(h["x-content-type-options"], "nosniff")
                self.assertEqual(h["referrer-policy"], "no-referrer")
                self.assertRegex(h["strict-transport-security"], r"^max-age=\d{7,}")


if __name__ == "__main__":
    unittest.main()
