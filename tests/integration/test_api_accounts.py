"""Accounts and accountability over HTTPS: users and roles, password changes,
revoked tokens (also across a restart), login throttling and the audit trail."""
import json
import os
import re
import time
import unittest

import harness

JSON_TYPE = "application/json; charset=utf-8"
FORBIDDEN = b'{"error":"Forbidden"}'
NEEDS_HEADER = b'{"error":"Authorization header required"}'
INVALID_TOKEN = b'{"error":"Invalid token"}'

# Every API route: method, path, body, and whether a `user` may use it (reads and
# the calls) or only an `admin` (changes, users and the audit trail). The event
# stream never ends while it is admitted, so only its refusal is asked for here.
ROUTES = [
    ("GET", "/api/auth/me", None, "user"),
    ("PUT", "/api/auth/password", {}, "user"),
    ("GET", "/api/system/stats", None, "user"),
    ("GET", "/api/system/health", None, "user"),
    ("GET", "/api/system/version", None, "user"),
    ("GET", "/api/system/asterisk/status", None, "user"),
    ("GET", "/api/system/settings", None, "user"),
    ("PUT", "/api/system/settings", {}, "admin"),
    ("GET", "/api/system/logs", None, "admin"),
    ("GET", "/api/system/logs/download", None, "admin"),
    ("POST", "/api/system/backup", {}, "admin"),
    ("GET", "/api/system/backups", None, "user"),
    ("GET", "/api/system/backups/tellovarix-backup-20200101-000000-000.tar.gz/download", None,
     "admin"),
    ("DELETE", "/api/system/backups/tellovarix-backup-20200101-000000-000.tar.gz", None, "admin"),
    ("POST", "/api/system/backups/tellovarix-backup-20200101-000000-000.tar.gz/restore", None,
     "admin"),
    ("GET", "/api/extensions/", None, "user"),
    ("POST", "/api/extensions/", {}, "admin"),
    ("PUT", "/api/extensions/999", {}, "admin"),
    ("DELETE", "/api/extensions/999", None, "admin"),
    ("GET", "/api/extensions/999/status", None, "user"),
    ("GET", "/api/extensions/status", None, "user"),
    ("GET", "/api/trunks/", None, "user"),
    ("POST", "/api/trunks/", {}, "admin"),
    ("PUT", "/api/trunks/999", {}, "admin"),
    ("DELETE", "/api/trunks/999", None, "admin"),
    ("GET", "/api/trunks/status", None, "user"),
    ("GET", "/api/call-logs/", None, "user"),
    ("GET", "/api/call-logs/stats", None, "user"),
    ("GET", "/api/call-logs/daily", None, "user"),
    ("GET", "/api/call-logs/export.csv", None, "user"),
    ("DELETE", "/api/call-logs/999", None, "admin"),
    ("GET", "/api/calls/active", None, "user"),
    ("POST", "/api/calls/originate", {}, "user"),
    ("POST", "/api/calls/x/hangup", None, "user"),
    ("GET", "/api/voicemail", None, "user"),
    ("GET", "/api/dialplan", None, "user"),
    ("GET", "/api/events", None, "stream"),
    ("GET", "/api/users/", None, "admin"),
    ("POST", "/api/users/", {}, "admin"),
    ("PUT", "/api/users/999", {}, "admin"),
    ("DELETE", "/api/users/999", None, "admin"),
    ("GET", "/api/audit/", None, "admin"),
]


def error(text):
    return json.dumps({"error": text}, separators=(",", ":")).encode()


class Client:
    """Helpers around one server: JSON in, (status, parsed body) out."""

    def __init__(self, srv):
        self.srv = srv

    def call(self, method, path, token=None, body=None, headers=None):
        status, hdrs, raw = self.srv.request(method, path, body=body, token=token, headers=headers)
        return status, (json.loads(raw) if raw else None), hdrs, raw

    def create_user(self, admin, username, password, role="user", **extra):
        status, answer, _, raw = self.call("POST", "/api/users/", admin,
                                           {"username": username, "password": password,
                                            "role": role, **extra})
        if status != 201:
            raise AssertionError(f"creating {username}: {status} {raw!r}")
        return answer["user"]["id"]

    def audit(self, admin, query=""):
        status, answer, _, raw = self.call("GET", "/api/audit/" + query, admin)
        if status != 200:
            raise AssertionError(f"audit: {status} {raw!r}")
        return answer["logs"] or []


class Roles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()
        cls.c = Client(cls.srv)
        cls.admin = cls.srv.login()
        cls.c.create_user(cls.admin, "ursula", "ursula-password", "user")
        cls.user = cls.srv.login("ursula", "ursula-password")

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_role_matrix(self):
        for method, path, body, who in ROUTES:
            with self.subTest(method=method, path=path, token="none"):
                status, _, raw = self.srv.request(method, path, body=body)
                self.assertEqual((status, raw), (401, NEEDS_HEADER))
            if who == "stream":
                continue
            with self.subTest(method=method, path=path, token="user"):
                status, _, raw = self.srv.request(method, path, body=body, token=self.user)
                if who == "admin":
                    self.assertEqual((status, raw), (403, FORBIDDEN))
                else:
                    self.assertNotIn(status, (401, 403), raw)
            with self.subTest(method=method, path=path, token="admin"):
                status, _, raw = self.srv.request(method, path, body=body, token=self.admin)
                self.assertNotIn(status, (401, 403), raw)

    def test_unguarded_routes_answer_without_token(self):
        self.assertEqual(self.srv.request("POST", "/api/auth/logout")[0], 200)
        self.assertEqual(self.srv.request("POST", "/api/auth/login", body={})[::2],
                         (400, error("Username and password are required")))

    def test_users_see_secrets_blanked(self):
        self.c.call("POST", "/api/extensions/", self.admin,
                    {"extension": "701", "name": "Desk", "secret": "ext-secret-701"})
        self.c.call("POST", "/api/trunks/", self.admin,
                    {"name": "carrier", "host": "sip.example.org", "secret": "trunk-secret-1"})
        for token, shown in ((self.admin, True), (self.user, False)):
            _, exts, _, _ = self.c.call("GET", "/api/extensions/", token)
            ext = next(e for e in exts["extensions"] if e["extension"] == "701")
            self.assertEqual(ext["secret"], "ext-secret-701" if shown else "")
            _, status, _, _ = self.c.call("GET", "/api/extensions/%d/status" % ext["id"], token)
            self.assertEqual(status["extension"]["secret"], "ext-secret-701" if shown else "")
            _, trunks, _, _ = self.c.call("GET", "/api/trunks/", token)
            trunk = next(t for t in trunks["trunks"] if t["name"] == "carrier")
            self.assertEqual(trunk["secret"], "trunk-secret-1" if shown else "")

    def test_current_role_counts_at_once(self):
        uid = self.c.create_user(self.admin, "promoted", "promoted-password", "user")
        token = self.srv.login("promoted", "promoted-password")
        body = {"extension": "702", "name": "Promoted"}
        self.assertEqual(self.c.call("POST", "/api/extensions/", token, body)[0], 403)
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % uid, self.admin, {"role": "admin"})[0], 200)
        self.assertEqual(self.c.call("POST", "/api/extensions/", token, body)[0], 201)
        _, me, _, _ = self.c.call("GET", "/api/auth/me", token)
        self.assertEqual(me["user"]["role"], "admin")
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % uid, self.admin, {"role": "user"})[0], 200)
        self.assertEqual(self.c.call("DELETE", "/api/extensions/1", token)[1], json.loads(FORBIDDEN))


class Users(unittest.TestCase):
    def setUp(self):
        self.srv = harness.Server()
        self.c = Client(self.srv)
        self.admin = self.srv.login()

    def tearDown(self):
        self.srv.stop()

    def test_create_list_update_delete(self):
        status, answer, headers, _ = self.c.call(
            "POST", "/api/users/", self.admin,
            {"username": "carol", "password": "carol-password", "email": "carol@example.org",
             "full_name": "Carol", "role": "user"})
        self.assertEqual(status, 201)
        self.assertEqual(headers["content-type"], JSON_TYPE)
        user = answer["user"]
        self.assertEqual(list(answer), ["success", "user"])
        self.assertEqual(list(user), ["id", "username", "email", "full_name", "role", "is_active",
                                      "created_at", "last_login"])
        self.assertEqual((user["username"], user["email"], user["role"], user["is_active"]),
                         ("carol", "carol@example.org", "user", True))
        self.assertNotIn("password", json.dumps(answer))
        # A user without e-mail address; two of them do not collide.
        self.c.create_user(self.admin, "dave", "dave-password")
        self.c.create_user(self.admin, "erin", "erin-password")

        _, listed, _, _ = self.c.call("GET", "/api/users/", self.admin)
        self.assertEqual([u["username"] for u in listed["users"]], ["admin", "carol", "dave", "erin"])
        self.assertEqual(listed["users"][2]["email"], "")
        self.assertNotIn("hash", json.dumps(listed))

        cid = user["id"]
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % cid, self.admin,
                                     {"full_name": "Carol C.", "email": ""})[1],
                         {"id": cid, "message": "User updated", "success": True})
        _, listed, _, _ = self.c.call("GET", "/api/users/", self.admin)
        self.assertEqual((listed["users"][1]["full_name"], listed["users"][1]["email"]), ("Carol C.", ""))
        # An administrator sets another user's password.
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % cid, self.admin,
                                     {"password": "carol-new-password"})[0], 200)
        self.srv.login("carol", "carol-new-password")

        self.assertEqual(self.c.call("DELETE", "/api/users/%d" % cid, self.admin)[1],
                         {"id": cid, "message": "User deleted", "success": True})
        self.assertEqual(self.c.call("DELETE", "/api/users/%d" % cid, self.admin)[::3][0], 404)

    def test_refusals(self):
        self.c.create_user(self.admin, "frank", "frank-password")
        cases = [
            ("POST", "/api/users/", {"password": "long-enough-pw"}, 400,
             "Key: 'Username' Error:Field validation for 'Username' failed on the 'required' tag"),
            ("POST", "/api/users/", {"username": "g", "password": "short"}, 400,
             "Password must be at least 10 characters"),
            ("POST", "/api/users/", {"username": "g", "password": "x" * 73}, 400,
             "Password must be at most 72 bytes"),
            ("POST", "/api/users/", {"username": "gustavsson1", "password": "gustavsson1"}, 400,
             "Password must not be the user name"),
            ("POST", "/api/users/", {"username": "g", "password": "long-enough-pw", "role": "root"},
             400, "Role must be admin or user"),
            ("POST", "/api/users/", {"username": "frank", "password": "long-enough-pw"}, 409,
             "Username or email already exists"),
            ("PUT", "/api/users/999", {"full_name": "x"}, 404, "User not found"),
            ("PUT", "/api/users/2", {"role": "owner"}, 400, "Role must be admin or user"),
            ("PUT", "/api/users/2", {"username": "admin"}, 409, "Username or email already exists"),
            ("PUT", "/api/users/2", {"password": "frank"}, 400,
             "Password must be at least 10 characters"),
            ("PUT", "/api/users/2", {"is_active": "no"}, 400, None),
            ("DELETE", "/api/users/999", None, 404, "User not found"),
        ]
        for method, path, body, status, text in cases:
            with self.subTest(method=method, path=path, body=body):
                got, answer, _, raw = self.c.call(method, path, self.admin, body)
                self.assertEqual(got, status, raw)
                if text is not None:
                    self.assertEqual(answer, {"error": text})

    def test_last_admin_rule(self):
        last = "Cannot remove, deactivate or demote the last active administrator"
        for method, body in (("PUT", {"role": "user"}), ("PUT", {"is_active": False}),
                             ("DELETE", None)):
            with self.subTest(method=method, body=body):
                self.assertEqual(self.c.call(method, "/api/users/1", self.admin, body)[:2],
                                 (409, {"error": last}))
        # An inactive administrator does not count; a second active one does.
        other = self.c.create_user(self.admin, "root2", "root2-password", "admin", is_active=False)
        self.assertEqual(self.c.call("DELETE", "/api/users/1", self.admin)[0], 409)
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % other, self.admin,
                                     {"is_active": True})[0], 200)
        self.assertEqual(self.c.call("PUT", "/api/users/1", self.admin, {"role": "user"})[0], 200)
        root2 = self.srv.login("root2", "root2-password")
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % other, root2, {"role": "user"})[:2],
                         (409, {"error": last}))
        self.assertEqual(self.c.call("DELETE", "/api/users/1", root2)[0], 200)


class PasswordsAndRevocation(unittest.TestCase):
    def setUp(self):
        # No ADMIN_PASSWORD: the first password is drawn and written to a file.
        self.srv = harness.Server(env={"ADMIN_PASSWORD": None})
        self.c = Client(self.srv)
        self.file = os.path.join(os.path.dirname(self.srv.db_path), "initial-admin-password")
        with open(self.file) as f:
            self.initial = f.read().strip()

    def tearDown(self):
        self.srv.stop()

    def me(self, token):
        return self.srv.request("GET", "/api/auth/me", token=token)[::2]

    def change(self, token, current, new):
        return self.c.call("PUT", "/api/auth/password", token,
                           {"current_password": current, "new_password": new})

    def test_password_change_rules_and_initial_file(self):
        first = self.srv.login("admin", self.initial)
        other_session = self.srv.login("admin", self.initial)
        cases = [
            ({}, "Current and new password are required"),
            ({"current_password": self.initial}, "Current and new password are required"),
            ({"current_password": "wrong-password", "new_password": "a-new-password"},
             "Current password is incorrect"),
            ({"current_password": self.initial, "new_password": "short"},
             "Password must be at least 10 characters"),
            ({"current_password": self.initial, "new_password": "é" * 37}, "Password must be at most 72 bytes"),
        ]
        for body, text in cases:
            with self.subTest(body=body):
                self.assertEqual(self.c.call("PUT", "/api/auth/password", first, body)[:2],
                                 (400, {"error": text}))
        self.assertTrue(os.path.exists(self.file))
        # Ten characters that take more than ten bytes are enough.
        status, answer, _, raw = self.change(first, self.initial, "ééééééééé1")
        self.assertEqual(status, 200, raw)
        self.assertEqual((answer["message"], answer["success"]), ("Password changed", True))
        self.assertFalse(os.path.exists(self.file))
        # Every earlier token of the user is void, the answer's new one works.
        self.assertEqual(self.me(first), (401, INVALID_TOKEN))
        self.assertEqual(self.me(other_session), (401, INVALID_TOKEN))
        self.assertEqual(self.me(answer["token"])[0], 200)
        self.assertEqual(self.me(self.srv.login("admin", "ééééééééé1"))[0], 200)
        with self.assertRaises(RuntimeError):
            self.srv.login("admin", self.initial)
        log = self.srv.err.text()
        self.assertEqual(len(re.findall(r"deleted the initial password file", log)), 1, log)
        self.assertNotIn(self.initial, log + self.srv.out.text())
        self.assertNotIn("ééééééééé1", log + self.srv.out.text())

    def test_deactivation_deletion_and_logout_revoke(self):
        admin = self.srv.login("admin", self.initial)
        uid = self.c.create_user(admin, "vera", "vera-password")
        vera = self.srv.login("vera", "vera-password")
        self.assertEqual(self.me(vera)[0], 200)
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % uid, admin, {"is_active": False})[0], 200)
        self.assertEqual(self.me(vera), (401, INVALID_TOKEN))
        with self.assertRaises(RuntimeError):
            self.srv.login("vera", "vera-password")
        # Coming back does not revive the tokens from before.
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % uid, admin, {"is_active": True})[0], 200)
        self.assertEqual(self.me(vera), (401, INVALID_TOKEN))
        vera = self.srv.login("vera", "vera-password")
        self.assertEqual(self.c.call("DELETE", "/api/users/%d" % uid, admin)[0], 200)
        self.assertEqual(self.me(vera), (401, INVALID_TOKEN))

        # Tokens carry whole seconds and no id of their own: a sign-in in the same second
        # as `admin` would be the very same token.
        time.sleep(1.1)
        keep = self.srv.login("admin", self.initial)
        self.assertNotEqual(keep, admin)
        status, _, raw = self.srv.request("POST", "/api/auth/logout", token=admin)
        self.assertEqual((status, raw), (200, b'{"message":"Logged out successfully","success":true}'))
        self.assertEqual(self.me(admin), (401, INVALID_TOKEN))
        self.assertEqual(self.me(keep)[0], 200)  # only the token that logged out
        # A second logout with the revoked token is still answered 200.
        self.assertEqual(self.srv.request("POST", "/api/auth/logout", token=admin)[0], 200)

    def test_revocations_survive_a_restart(self):
        admin = self.srv.login("admin", self.initial)
        uid = self.c.create_user(admin, "rita", "rita-password")
        rita_old = self.srv.login("rita", "rita-password")
        self.assertEqual(self.c.call("PUT", "/api/users/%d" % uid, admin,
                                     {"password": "rita-password-2"})[0], 200)
        rita_new = self.srv.login("rita", "rita-password-2")
        # Tokens carry whole seconds and no id of their own: two sign-ins in one second
        # get the same token, and logging one out would log out both.
        time.sleep(1.1)
        logged_out = self.srv.login("admin", self.initial)
        self.assertNotEqual(logged_out, admin)
        self.srv.request("POST", "/api/auth/logout", token=logged_out)
        self.assertEqual(self.me(admin)[0], 200)

        directory = self.srv.dir
        self.srv.stop(keep_dir=True)
        self.srv = harness.Server(env={"ADMIN_PASSWORD": None}, workdir=directory)
        self.assertEqual(self.me(rita_old), (401, INVALID_TOKEN))
        self.assertEqual(self.me(logged_out), (401, INVALID_TOKEN))
        self.assertEqual(self.me(rita_new)[0], 200)
        self.assertEqual(self.me(admin)[0], 200)


class Throttling(unittest.TestCase):
    def setUp(self):
        self.srv = harness.Server()

    def tearDown(self):
        self.srv.stop()

    def login(self, name, password):
        return self.srv.request("POST", "/api/auth/login",
                                body={"username": name, "password": password})

    def test_name_then_address_lockout(self):
        for _ in range(5):
            self.assertEqual(self.login("admin", "guess-guess")[0], 401)
        for password in ("guess-guess", "admin-test-pw"):  # even the right one
            status, headers, body = self.login("admin", password)
            self.assertEqual((status, body), (429, b'{"error":"Too many login attempts"}'))
            self.assertTrue(890 <= int(headers["retry-after"]) <= 900, headers["retry-after"])
        # Other names from the address go on until the address has 20 failures.
        for i in range(15):
            self.assertEqual(self.login("name%d" % i, "guess-guess")[0], 401)
        status, headers, _ = self.login("someone-else", "guess-guess")
        self.assertEqual(status, 429)
        self.assertIn("retry-after", headers)

        log = self.srv.err.text()
        lines = [l for l in log.splitlines() if "Failed login" in l]
        self.assertEqual(len(lines), 20, log)  # refused attempts are not failures
        # The form the README's fail2ban filter matches.
        pattern = re.compile(r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed login for user "(?:[^"\\]|\\.)*" '
                             r'from 127\.0\.0\.1$')
        for line in lines:
            self.assertRegex(line, pattern)
        self.assertIn('Failed login for user "admin" from 127.0.0.1', log)
        self.assertNotIn("guess-guess", log + self.srv.out.text())

    def test_name_is_quoted_in_the_log(self):
        self.login('evil" from 10.0.0.1\nFailed', "guess-guess")
        log = self.srv.err.text()
        self.assertIn(r'Failed login for user "evil\" from 10.0.0.1\nFailed" from 127.0.0.1', log)

    def test_address_is_the_one_a_trusted_proxy_names(self):
        # Behind a trusted proxy each client is throttled and audited by its own address;
        # without one, X-Forwarded-For is anyone's claim and the peer's address counts.
        forwarded = lambda i: {"X-Forwarded-For": "203.0.113.%d" % i}
        cases = [({"TRUSTED_PROXIES": "127.0.0.1"}, "203.0.113.1", 401),
                 ({}, "127.0.0.1", 429)]
        for env, recorded, twenty_first in cases:
            with self.subTest(env=env), harness.Server(env=env) as srv:
                admin = srv.login()  # before the address may be locked out
                for i in range(20):
                    status, _, _ = srv.request("POST", "/api/auth/login", headers=forwarded(i + 1),
                                               body={"username": "name%d" % i, "password": "guess"})
                    self.assertEqual(status, 401)
                status, _, _ = srv.request("POST", "/api/auth/login", headers=forwarded(21),
                                           body={"username": "name21", "password": "guess"})
                self.assertEqual(status, twenty_first)
                self.assertIn('Failed login for user "name0" from %s\n' % recorded, srv.err.text())

                status, _, _ = srv.request("POST", "/api/extensions/", token=admin,
                                           headers=forwarded(1),
                                           body={"extension": "801", "name": "Hall"})
                self.assertEqual(status, 201)
                rows = Client(srv).audit(admin, "?table=extensions")
                self.assertEqual([r["ip_address"] for r in rows], [recorded])

    def test_success_clears_the_name(self):
        for _ in range(4):
            self.login("admin", "guess-guess")
        self.srv.login()
        for _ in range(4):
            self.assertEqual(self.login("admin", "guess-guess")[0], 401)
        self.srv.login()


class Audit(unittest.TestCase):
    def setUp(self):
        self.srv = harness.Server()
        self.c = Client(self.srv)
        self.admin = self.srv.login()

    def tearDown(self):
        self.srv.stop()

    def test_changes_are_recorded_with_their_change_only(self):
        headers = {"User-Agent": "audit-test/1.0"}
        status, ext, _, _ = self.c.call("POST", "/api/extensions/", self.admin,
                                        {"extension": "801", "name": "Hall", "secret": "hall-secret-801"},
                                        headers=headers)
        self.assertEqual(status, 201)
        eid = ext["extension"]["id"]
        rows = self.c.audit(self.admin, "?table=extensions")
        self.assertEqual(len(rows), 1)
        row = rows[0]
        self.assertEqual(list(row), ["id", "user_id", "username", "action", "table_name", "record_id",
                                     "old_values", "new_values", "ip_address", "user_agent",
                                     "created_at"])
        self.assertEqual((row["user_id"], row["username"], row["action"], row["table_name"],
                          row["record_id"], row["old_values"], row["ip_address"], row["user_agent"]),
                         (1, "admin", "create", "extensions", eid, None, "127.0.0.1", "audit-test/1.0"))
        self.assertEqual(row["new_values"]["extension"], "801")
        self.assertEqual(row["new_values"]["secret"], "[redacted]")

        # A change that fails leaves no row.
        status, _, _, _ = self.c.call("POST", "/api/extensions/", self.admin,
                                      {"extension": "801", "name": "Again"})
        self.assertEqual(status, 409)  # the number is taken
        self.assertEqual(self.c.call("PUT", "/api/extensions/999", self.admin, {"name": "x"})[0], 404)
        self.assertEqual(len(self.c.audit(self.admin, "?table=extensions")), 1)

        self.c.call("PUT", "/api/extensions/%d" % eid, self.admin, {"name": "Hallway", "secret": "s2-secret"})
        self.c.call("DELETE", "/api/extensions/%d" % eid, self.admin)
        rows = self.c.audit(self.admin, "?table=extensions")
        self.assertEqual([r["action"] for r in rows], ["delete", "update", "create"])
        self.assertEqual(rows[1]["old_values"]["name"], "Hall")
        self.assertEqual(rows[1]["new_values"], {"name": "Hallway", "secret": "[redacted]"})
        self.assertEqual(rows[0]["old_values"]["name"], "Hallway")

    def test_paging_filters_and_deleted_users(self):
        uid = self.c.create_user(self.admin, "temp", "temp-password")
        temp = self.srv.login("temp", "temp-password")
        self.c.call("POST", "/api/calls/originate", temp, {"extension": "1", "destination": "2"})
        self.srv.request("POST", "/api/auth/login", body={"username": "temp", "password": "nope-nope-1"})
        self.c.call("POST", "/api/auth/logout", temp)
        self.assertEqual(self.c.call("DELETE", "/api/users/%d" % uid, self.admin)[0], 200)

        everything = self.c.audit(self.admin, "?limit=1000")
        ids = [r["id"] for r in everything]
        self.assertEqual(ids, sorted(ids, reverse=True))
        actions = [r["action"] for r in everything]
        for action in ("login", "create", "login_failed", "logout", "delete"):
            self.assertIn(action, actions)
        # The deleted user's rows stay, under the name they acted with.
        temp_rows = self.c.audit(self.admin, "?username=temp")
        self.assertEqual([r["action"] for r in temp_rows], ["logout", "login_failed", "login"])
        self.assertTrue(all(r["user_id"] is None for r in temp_rows))

        page1 = self.c.call("GET", "/api/audit/?limit=2", self.admin)[1]
        self.assertEqual([r["id"] for r in page1["logs"]], ids[:2])
        self.assertEqual(page1["next_before"], ids[1])
        page2 = self.c.call("GET", "/api/audit/?limit=2&before=%d" % ids[1], self.admin)[1]
        self.assertEqual([r["id"] for r in page2["logs"]], ids[2:4])
        last = self.c.call("GET", "/api/audit/?limit=1000&before=%d" % ids[-1], self.admin)[1]
        self.assertEqual((last["logs"], last["next_before"]), (None, None))
        self.assertEqual([r["action"] for r in self.c.audit(self.admin, "?action=delete&table=users")],
                         ["delete"])
        self.assertEqual({r["user_id"] for r in self.c.audit(self.admin, "?user_id=1")}, {1})

    def test_no_secret_in_any_row_or_log_line(self):
        secrets = ["ext-secret-xyz1", "trunk-secret-xyz2", "user-password-xyz3", "user-password-xyz4",
                   "wrong-password-xyz5"]
        self.c.call("POST", "/api/extensions/", self.admin,
                    {"extension": "901", "name": "n", "secret": secrets[0]})
        self.c.call("POST", "/api/trunks/", self.admin,
                    {"name": "t", "host": "h", "secret": secrets[1]})
        self.c.call("PUT", "/api/trunks/1", self.admin, {"secret": secrets[1] + "b"})
        uid = self.c.create_user(self.admin, "sam", secrets[2])
        self.c.call("PUT", "/api/users/%d" % uid, self.admin, {"password": secrets[3]})
        sam = self.srv.login("sam", secrets[3])
        self.c.call("PUT", "/api/auth/password", sam,
                    {"current_password": secrets[3], "new_password": secrets[3] + "c"})
        self.srv.request("POST", "/api/auth/login", body={"username": "sam", "password": secrets[4]})
        dump = json.dumps(self.c.audit(self.admin, "?limit=1000"))
        logs = self.srv.err.text() + self.srv.out.text()
        for secret in secrets:
            with self.subTest(secret=secret):
                self.assertNotIn(secret, dump)
                self.assertNotIn(secret, logs)
        self.assertNotIn("$2a$", dump)
        self.assertNotIn(self.admin, dump + logs)
        self.assertIn('"action": "password_change"', dump)


if __name__ == "__main__":
    unittest.main()
