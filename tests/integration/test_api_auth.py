"""Login, the token guard, logout and /me over HTTPS, with tokens made by a
third-party JWT library (python3-jwt) admitted or refused exactly as our own."""
import base64
import hashlib
import hmac
import json
import sqlite3
import time
import unittest

import bcrypt
import jwt

import harness

SECRET = "integration-test-secret"  # what the harness configures as JWT_SECRET
JSON_TYPE = "application/json; charset=utf-8"

GUARDED = [
    ("GET", "/api/auth/me"),
    ("GET", "/api/system/stats"),
    ("GET", "/api/system/health"),
    ("GET", "/api/system/version"),
    ("GET", "/api/system/asterisk/status"),
    ("GET", "/api/extensions/"),
    ("POST", "/api/extensions/"),
    ("PUT", "/api/extensions/1"),
    ("DELETE", "/api/extensions/1"),
    ("GET", "/api/extensions/1/status"),
    ("GET", "/api/trunks/"),
    ("POST", "/api/trunks/"),
    ("PUT", "/api/trunks/1"),
    ("DELETE", "/api/trunks/1"),
    ("GET", "/api/call-logs/"),
    ("GET", "/api/call-logs/stats"),
    ("DELETE", "/api/call-logs/1"),
    ("GET", "/api/calls/active"),
    ("POST", "/api/calls/originate"),
    ("POST", "/api/calls/x/hangup"),
]


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def error(text):
    return json.dumps({"error": text}, separators=(",", ":")).encode()


class Auth(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()
        # An inactive user with a known password, written straight into the store.
        pw_hash = bcrypt.hashpw(b"sleeper-pw", bcrypt.gensalt(10, b"2a")).decode()
        with sqlite3.connect(cls.srv.db_path) as db:
            db.execute("INSERT INTO users (username, email, password_hash, full_name, role, is_active)"
                       " VALUES ('sleeper', 's@example.org', ?, 'Sleeper', 'user', 0)", (pw_hash,))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def me(self, authorization):
        return self.srv.request("GET", "/api/auth/me", headers={"Authorization": authorization})

    def claims_token(self, claims, alg="HS256", key=SECRET):
        return jwt.encode(claims, key, algorithm=alg)

    # ---- login

    def test_login_answers_token_and_user(self):
        status, headers, body = self.srv.request(
            "POST", "/api/auth/login", body={"username": "admin", "password": "admin-test-pw"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], JSON_TYPE)
        answer = json.loads(body)
        token = answer["token"]
        expected = ('{"success":true,"token":"%s","user":{"email":"%s","full_name":"%s","id":%d,'
                    '"role":"admin","username":"admin"}}' % (
                        token, answer["user"]["email"], answer["user"]["full_name"], answer["user"]["id"]))
        self.assertEqual(body.decode(), expected)

        header, claims, _ = token.split(".")
        self.assertEqual(base64.urlsafe_b64decode(header + "=" * (-len(header) % 4)),
                         b'{"alg":"HS256","typ":"JWT"}')
        raw_claims = base64.urlsafe_b64decode(claims + "=" * (-len(claims) % 4)).decode()
        self.assertRegex(raw_claims, r'^\{"exp":\d+,"role":"admin","user_id":%d,"username":"admin"\}$'
                         % answer["user"]["id"])
        # The third-party library accepts it with our key and sees a 24-hour lifetime.
        decoded = jwt.decode(token, SECRET, algorithms=["HS256"])
        self.assertAlmostEqual(decoded["exp"], time.time() + 86400, delta=30)

        with sqlite3.connect(self.srv.db_path) as db:
            (last_login,) = db.execute("SELECT last_login FROM users WHERE username='admin'").fetchone()
        self.assertIsNotNone(last_login)

        status, _, me = self.srv.request("GET", "/api/auth/me", token=token)
        self.assertEqual(status, 200)
        self.assertEqual(me, b'{"user":{"id":%d,"role":"admin","username":"admin"}}' % answer["user"]["id"])

    def test_login_refusals(self):
        required = error("Username and password are required")
        invalid = error("Invalid credentials")
        cases = [
            ("empty body", b"", 400, required),
            ("not JSON", b"username=admin", 400, required),
            ("no password", b'{"username":"admin"}', 400, required),
            ("empty password", b'{"username":"admin","password":""}', 400, required),
            ("password a number", b'{"username":"admin","password":5}', 400, required),
            ("array", b"[]", 400, required),
            ("wrong password", b'{"username":"admin","password":"nope"}', 401, invalid),
            ("unknown user", b'{"username":"nobody","password":"admin-test-pw"}', 401, invalid),
            ("inactive user, right password", b'{"username":"sleeper","password":"sleeper-pw"}', 401, invalid),
            ("password over 72 bytes", json.dumps({"username": "admin", "password": "admin-test-pw" + "x" * 70}).encode(),
             401, invalid),
        ]
        for name, body, status, answer in cases:
            with self.subTest(name):
                got, _, got_body = self.srv.request("POST", "/api/auth/login", body=body)
                self.assertEqual((got, got_body), (status, answer))

    def test_login_matches_keys_without_regard_to_case(self):
        status, _, _ = self.srv.request("POST", "/api/auth/login",
                                        body=b'{"USERNAME":"admin","Password":"admin-test-pw"}')
        self.assertEqual(status, 200)

    def test_logout_needs_nothing(self):
        for headers in ({}, {"Authorization": "Bearer garbage"}):
            status, headers_out, body = self.srv.request("POST", "/api/auth/logout", headers=headers)
            self.assertEqual((status, body), (200, b'{"message":"Logged out successfully","success":true}'))
            self.assertEqual(headers_out["content-type"], JSON_TYPE)

    # ---- the guard

    def test_every_guarded_route_needs_the_header(self):
        for method, path in GUARDED:
            with self.subTest(method=method, path=path):
                status, _, body = self.srv.request(method, path, body=b"{}")
                self.assertEqual((status, body), (401, error("Authorization header required")))

    def test_header_forms(self):
        token = self.srv.login()
        cases = [
            ("Bearer", "Invalid authorization header format"),
            ("Bearer ", "Invalid authorization header format"),
            ("bearer " + token, "Invalid authorization header format"),
            ("BEARER " + token, "Invalid authorization header format"),
            ("Token " + token, "Invalid authorization header format"),
            ("Bearer  " + token, "Invalid token"),
            ("Bearer x", "Invalid token"),
        ]
        for value, text in cases:
            with self.subTest(value=value[:12]):
                self.assertEqual(self.me(value)[::2], (401, error(text)))

    def test_third_party_tokens(self):
        # The tokens name an account that exists; their role claim is not what
        # counts: /me answers the account's current role from the store.
        admin = self.srv.login()
        status, _, body = self.srv.request(
            "POST", "/api/users/", token=admin,
            body={"username": "zed", "password": "zed-password-1", "role": "user"})
        self.assertEqual(status, 201, body)
        zed = json.loads(body)["user"]["id"]
        now = int(time.time())
        base = {"user_id": zed, "username": "zed", "role": "viewer"}
        me_zed = b'{"user":{"id":%d,"role":"user","username":"zed"}}' % zed
        admitted = [
            ("HS256", self.claims_token({**base, "exp": now + 600})),
            ("HS384", self.claims_token({**base, "exp": now + 600}, "HS384")),
            ("HS512", self.claims_token({**base, "exp": now + 600}, "HS512")),
            ("no exp never expires", self.claims_token(base)),
            ("nbf in the past", self.claims_token({**base, "nbf": now - 5})),
            ("iat, iss, aud and sub are not examined",
             self.claims_token({**base, "iat": now + 9999, "iss": "x", "aud": "y", "sub": "z"})),
            ("user_id as a float", self.claims_token({**base, "user_id": float(zed)})),
        ]
        for name, token in admitted:
            with self.subTest(name):
                status, _, body = self.me("Bearer " + token)
                self.assertEqual((status, body), (200, me_zed))

        none_token = b64(b'{"alg":"none","typ":"JWT"}') + "." + b64(json.dumps(base).encode()) + "."
        refused = [
            ("alg none, empty signature", none_token),
            ("exp this second", self.claims_token({**base, "exp": now})),
            ("expired", self.claims_token({**base, "exp": now - 60})),
            ("nbf in the future", self.claims_token({**base, "nbf": now + 60})),
            ("other key", self.claims_token(base, key="another-secret-of-32-bytes-or-so")),
            ("exp as text", self.claims_token({**base, "exp": str(now + 600)})),
            ("user_id missing", self.claims_token({"username": "zed", "role": "viewer"})),
            ("user_id as text", self.claims_token({**base, "user_id": str(zed)})),
            ("role missing", self.claims_token({"user_id": zed, "username": "zed"})),
            ("no such user", self.claims_token({**base, "user_id": zed + 1000})),
            ("username a number", self.claims_token({**base, "username": 5})),
            ("padded segments", self.claims_token(base) + "="),
        ]
        for name, token in refused:
            with self.subTest(name):
                self.assertEqual(self.me("Bearer " + token)[::2], (401, error("Invalid token")))

    def test_asymmetric_alg_with_an_hmac_signature_is_refused(self):
        # A token that claims RS256 but is signed with HMAC over our key: the old
        # algorithm-confusion attack. It must not verify.
        signing = b64(b'{"alg":"RS256","typ":"JWT"}') + "." + b64(b'{"role":"admin","user_id":1,"username":"admin"}')
        sig = hmac.new(SECRET.encode(), signing.encode(), hashlib.sha256).digest()
        self.assertEqual(self.me("Bearer " + signing + "." + b64(sig))[::2], (401, error("Invalid token")))

    def test_deactivated_user_keeps_a_working_token(self):
        pw_hash = bcrypt.hashpw(b"temp-pw", bcrypt.gensalt(10, b"2a")).decode()
        with sqlite3.connect(self.srv.db_path) as db:
            db.execute("INSERT INTO users (username, email, password_hash, full_name, role)"
                       " VALUES ('temp', 't@example.org', ?, 'Temp', 'user')", (pw_hash,))
        token = self.srv.login("temp", "temp-pw")
        with sqlite3.connect(self.srv.db_path) as db:
            db.execute("UPDATE users SET is_active = 0 WHERE username = 'temp'")
        status, _, body = self.srv.request("GET", "/api/auth/me", token=token)
        self.assertEqual(status, 200)
        self.assertIn(b'"username":"temp"', body)


class RandomKey(unittest.TestCase):
    def test_without_jwt_secret_tokens_do_not_outlive_the_process(self):
        with harness.Server(env={"JWT_SECRET": None}) as srv:
            token = srv.login()
            self.assertEqual(srv.request("GET", "/api/auth/me", token=token)[0], 200)
            # Our tokens are not signed with the empty key either.
            forged = jwt.encode({"user_id": 1, "username": "admin", "role": "admin"}, "", algorithm="HS256")
            self.assertEqual(srv.request("GET", "/api/auth/me", token=forged)[0], 401)
            with harness.Server(env={"JWT_SECRET": None}) as other:
                self.assertEqual(other.request("GET", "/api/auth/me", token=token)[::2],
                                 (401, error("Invalid token")))


if __name__ == "__main__":
    unittest.main()
