"""Extensions, trunks and call logs over HTTPS: statuses and byte-exact bodies,
the request binder's failure texts, and path and query numbers."""
import json
import re
import sqlite3
import time
import unittest

import harness

ZERO_TIME = "0001-01-01T00:00:00Z"


def error(text):
    return json.dumps({"error": text}, separators=(",", ":")).encode()


def required(*fields):
    return "\n".join(f"Key: '{f}' Error:Field validation for '{f}' failed on the 'required' tag"
                     for f in fields)


class Records(unittest.TestCase):
    """One server per test: these tests count and number records."""

    def setUp(self):
        self.srv = harness.Server()
        self.token = self.srv.login()

    def tearDown(self):
        self.srv.stop()

    def call(self, method, path, body=None):
        return self.srv.request(method, path, body=body, token=self.token)

    def db(self):
        return sqlite3.connect(self.srv.db_path)

    # ---- extensions

    def test_empty_lists_are_null(self):
        self.assertEqual(self.call("GET", "/api/extensions/")[::2], (200, b'{"extensions":null}'))
        self.assertEqual(self.call("GET", "/api/trunks/")[::2], (200, b'{"trunks":null}'))
        self.assertEqual(self.call("GET", "/api/call-logs/")[::2],
                         (200, b'{"limit":100,"logs":null,"offset":0}'))
        self.assertEqual(self.call("GET", "/api/call-logs/stats")[::2],
                         (200, b'{"avg_duration":0,"calls_today":0,"calls_total":0}'))

    def test_create_extension_defaults_and_list(self):
        status, _, body = self.call("POST", "/api/extensions/", body={"extension": "101", "name": "Desk <1>"})
        self.assertEqual(status, 201)
        answer = json.loads(body)
        secret = answer["extension"]["secret"]
        self.assertRegex(secret, r"^[A-Za-z0-9]{16}$")
        self.assertEqual(body.decode(),
                         '{"extension":{"id":%d,"extension":"101","name":"Desk \\u003c1\\u003e","secret":"%s",'
                         '"context":"default","is_active":true,"user_id":null,"created_at":"%s"},"success":true}'
                         % (answer["extension"]["id"], secret, ZERO_TIME))
        # Two generated secrets differ.
        _, _, second = self.call("POST", "/api/extensions/", body={"extension": "100", "name": "B"})
        self.assertNotEqual(json.loads(second)["extension"]["secret"], secret)

        status, _, body = self.call("GET", "/api/extensions/")
        self.assertEqual(status, 200)
        listed = json.loads(body)["extensions"]
        self.assertEqual([e["extension"] for e in listed], ["100", "101"])  # ordered as text
        self.assertRegex(listed[1]["created_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertNotEqual(listed[1]["created_at"], ZERO_TIME)

    def test_create_extension_keeps_given_secret_and_context(self):
        status, _, body = self.call("POST", "/api/extensions/",
                                    body={"EXTENSION": "200", "Name": "x", "secret": "s3", "context": "office"})
        self.assertEqual(status, 201)
        ext = json.loads(body)["extension"]
        self.assertEqual((ext["extension"], ext["secret"], ext["context"]), ("200", "s3", "office"))

    def test_duplicate_extension_is_a_conflict(self):
        self.assertEqual(self.call("POST", "/api/extensions/", body={"extension": "1", "name": "a"})[0], 201)
        self.assertEqual(self.call("POST", "/api/extensions/", body={"extension": "1", "name": "b"})[::2],
                         (409, error("Extension already exists")))
        self.assertEqual(len(json.loads(self.call("GET", "/api/extensions/")[2])["extensions"]), 1)

    def logged(self, marker):
        deadline = time.time() + 5
        while marker not in self.srv.out.text() and time.time() < deadline:
            time.sleep(0.02)
        return self.srv.out.text()

    def test_store_failures_answer_500_with_their_cause_in_the_request_log(self):
        _, _, body = self.call("POST", "/api/extensions/", body={"extension": "7", "name": "a"})
        ext_id = json.loads(body)["extension"]["id"]
        # Another process takes the tables away: every handler meets a failing store,
        # which must not pass for "not found" or a wrong password.
        with self.db() as db:
            db.execute("ALTER TABLE extensions RENAME TO extensions_away")
            db.execute("ALTER TABLE users RENAME TO users_away")
        cases = [
            ("PUT", f"/api/extensions/{ext_id}", {"name": "b"}, "Failed to update extension",
             "no such table: extensions"),
            ("DELETE", f"/api/extensions/{ext_id}", None, "Failed to delete extension",
             "no such table: extensions"),
            ("GET", f"/api/extensions/{ext_id}/status", None, "Failed to get extension",
             "no such table: extensions"),
            ("GET", "/api/extensions/", None, "Failed to get extensions", "no such table: extensions"),
        ]
        for method, path, body, text, cause in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.call(method, path, body)[::2], (500, error(text)))
                # Wait for this request's own line: the cause text may be there already.
                log = self.logged(f'{method:<7} "{path}"')
                line = [l for l in log.splitlines() if f'{method:<7} "{path}"' in l][-1]
                self.assertIn("| 500 |", line)
                following = log.splitlines()[log.splitlines().index(line) + 1]
                self.assertTrue(following.startswith("Error #01: ") and cause in following, following)
        status, _, body = self.srv.request("POST", "/api/auth/login",
                                           body={"username": "admin", "password": "admin-test-pw"})
        self.assertEqual((status, body), (500, error("Failed to authenticate")))
        self.assertIn("no such table: users", self.logged("no such table: users"))
        with self.db() as db:
            db.execute("ALTER TABLE extensions_away RENAME TO extensions")
            db.execute("ALTER TABLE users_away RENAME TO users")
        self.assertEqual(self.srv.login().count("."), 2)
        self.assertEqual(self.call("DELETE", f"/api/extensions/{ext_id}")[0], 200)

    def test_binder_failure_texts(self):
        cases = [
            (b"", "EOF"),
            (b"   ", "EOF"),
            (b"{", "unexpected EOF"),
            (b'{"extension":"1"', "unexpected EOF"),
            (b'{"extension" "1"}', "invalid character '\"' after object key"),
            (b'{"extension":"1" "name":"n"}', "invalid character '\"' after object key:value pair"),
            (b"x", "invalid character 'x' looking for beginning of value"),
            (b'{"extension":tru}', "invalid character '}' in literal true (expecting 'e')"),
            (b'{"extension":100,"name":"n"}', "json: cannot unmarshal number into field extension of type string"),
            (b'{"extension":"1","name":true}', "json: cannot unmarshal bool into field name of type string"),
            (b"[]", "json: cannot unmarshal array into a request object"),
            (b"{}", required("Extension", "Name")),
            (b"null", required("Extension", "Name")),
            (b'{"name":"n"}', required("Extension")),
            (b'{"extension":"","name":"n"}', required("Extension")),
            (b'{"extension":"1"}', required("Name")),
        ]
        for body, text in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/extensions/", body=body)[::2], (400, error(text)))
        # Nothing reached the store; a body followed by anything else still binds.
        self.assertEqual(self.call("GET", "/api/extensions/")[2], b'{"extensions":null}')
        self.assertEqual(self.call("POST", "/api/extensions/", body=b'{"extension":"7","name":"n"} trailing')[0], 201)

    def test_update_and_delete_extension(self):
        _, _, body = self.call("POST", "/api/extensions/", body={"extension": "300", "name": "Old", "secret": "a"})
        ext_id = json.loads(body)["extension"]["id"]

        self.assertEqual(self.call("PUT", f"/api/extensions/{ext_id}", body=b"")[::2], (400, error("EOF")))
        self.assertEqual(self.call("PUT", f"/api/extensions/{ext_id}", body={"is_active": "no"})[::2],
                         (400, error("json: cannot unmarshal string into field is_active of type bool")))
        updated = b'{"id":%d,"message":"Extension updated","success":true}' % ext_id
        self.assertEqual(self.call("PUT", f"/api/extensions/{ext_id}", body=b"{}")[::2], (200, updated))
        self.assertEqual(self.call("PUT", f"/api/extensions/+{ext_id}",
                                   body={"name": "New", "context": "office", "is_active": False})[::2],
                         (200, updated))
        listed = json.loads(self.call("GET", "/api/extensions/")[2])["extensions"][0]
        self.assertEqual((listed["name"], listed["secret"], listed["context"], listed["is_active"]),
                         ("New", "a", "office", False))

        not_found = error("Extension not found")
        for path in ("/api/extensions/999", "/api/extensions/abc", "/api/extensions/99999999999999999999"):
            with self.subTest(path=path):
                self.assertEqual(self.call("PUT", path, body=b"{}")[::2], (404, not_found))
                self.assertEqual(self.call("DELETE", path)[::2], (404, not_found))

        self.assertEqual(self.call("DELETE", f"/api/extensions/+{ext_id}")[::2],
                         (200, b'{"id":%d,"message":"Extension deleted","success":true}' % ext_id))
        self.assertEqual(self.call("DELETE", f"/api/extensions/{ext_id}")[::2], (404, not_found))
        self.assertEqual(self.call("GET", "/api/extensions/")[2], b'{"extensions":null}')

    def test_extension_status_without_a_link(self):
        _, _, body = self.call("POST", "/api/extensions/", body={"extension": "101", "name": "A", "secret": "s"})
        ext = json.loads(body)["extension"]
        status, _, body = self.call("GET", f"/api/extensions/{ext['id']}/status")
        self.assertEqual(status, 200)
        self.assertRegex(body.decode(),
                         r'^\{"endpoint":null,"extension":\{"id":%d,"extension":"101","name":"A","secret":"s","context":"default",'
                         r'"is_active":true,"user_id":null,"created_at":"[0-9T:Z-]+"\},"status":null\}$' % ext["id"])
        for path in ("/api/extensions/abc/status", "/api/extensions/999/status"):
            self.assertEqual(self.call("GET", path)[::2], (404, error("Extension not found")))

    # ---- trunks

    def test_trunks(self):
        self.assertEqual(self.call("POST", "/api/trunks/", body={"name": "carrier"})[::2],
                         (400, error(required("Host"))))
        status, _, body = self.call("POST", "/api/trunks/", body={"name": "carrier", "host": "sip.example.org",
                                                                   "context": ""})
        self.assertEqual(status, 201)
        trunk_id = json.loads(body)["trunk"]["id"]
        self.assertEqual(body, ('{"success":true,"trunk":{"id":%d,"name":"carrier","host":"sip.example.org",'
                                '"username":"","secret":"","context":"","disabled":false,"created_at":"%s"}}'
                                % (trunk_id, ZERO_TIME)).encode())

        updated = b'{"id":%d,"message":"Trunk updated","success":true}' % trunk_id
        for body in (b"", b"not json at all", b"{}"):
            with self.subTest(body=body):
                self.assertEqual(self.call("PUT", f"/api/trunks/{trunk_id}", body=body)[::2], (200, updated))
        self.assertEqual(self.call("PUT", f"/api/trunks/{trunk_id}", body={"host": "sip2.example.org",
                                                                           "disabled": True})[::2],
                         (200, updated))
        listed = json.loads(self.call("GET", "/api/trunks/")[2])["trunks"]
        self.assertEqual([(t["name"], t["host"], t["context"], t["disabled"]) for t in listed],
                         [("carrier", "sip2.example.org", "", True)])

        self.assertEqual(self.call("PUT", "/api/trunks/999", body=b"")[::2], (404, error("Trunk not found")))
        self.assertEqual(self.call("DELETE", f"/api/trunks/{trunk_id}")[::2],
                         (200, b'{"id":%d,"message":"Trunk deleted","success":true}' % trunk_id))
        self.assertEqual(self.call("DELETE", f"/api/trunks/{trunk_id}")[::2], (404, error("Trunk not found")))

    # ---- call logs

    def test_call_log_limit_offset_and_deletion(self):
        with self.db() as db:
            for i in range(7):
                db.execute("INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition,"
                           " start_time) VALUES (?, '101', '102', ?, 'ANSWERED', ?)",
                           (f"u{i}", 10 * i, f"2024-01-0{i + 1} 10:00:00"))

        def fetch(query):
            status, _, body = self.call("GET", "/api/call-logs/" + query)
            if status == 400:
                return json.loads(body)["error"]
            self.assertEqual(status, 200)
            answer = json.loads(body)
            ids = None if answer["logs"] is None else [log["unique_id"] for log in answer["logs"]]
            return answer["limit"], answer["offset"], ids

        newest_first = [f"u{i}" for i in range(6, -1, -1)]
        cases = [
            ("", (100, 0, newest_first)),
            ("?limit=2", (2, 0, newest_first[:2])),
            ("?offset=5", (100, 5, newest_first[5:])),
            ("?limit=2&offset=1", (2, 1, newest_first[1:3])),
            ("?limit=abc", (0, 0, None)),
            ("?limit=", (0, 0, None)),
            # A page is bounded; numbers outside it are refused, not clamped and echoed.
            ("?limit=-1&offset=4", "limit must be between 0 and 1000"),
            ("?limit=1001", "limit must be between 0 and 1000"),
            ("?limit=1000&offset=4", (1000, 4, newest_first[4:])),
            ("?limit=99999999999999999999&offset=-5", "limit must be between 0 and 1000"),
            ("?offset=-5", "offset must not be negative"),
            ("?offset=99999999999999999999", "offset is too large"),
            ("?offset=9223372036854775807", (100, 9223372036854775807, None)),
            ("?limit=%2B3", (3, 0, newest_first[:3])),
            ("?limit=+3", (0, 0, None)),  # '+' in a query is a blank
            ("?limit=3.5", (0, 0, None)),
            ("?offset=100", (100, 100, None)),
        ]
        for query, want in cases:
            with self.subTest(query=query):
                self.assertEqual(fetch(query), want)

        status, _, body = self.call("GET", "/api/call-logs/?limit=1")
        self.assertRegex(body.decode(),
                         r'^\{"limit":1,"logs":\[\{"id":\d+,"unique_id":"u6","caller_id":"101","destination":"102",'
                         r'"duration":60,"disposition":"ANSWERED","start_time":"2024-01-07T10:00:00Z",'
                         r'"end_time":null,"created_at":"[0-9T:Z-]+"\}\],"next_before_id":\d+,"offset":0\}$')

        stats = json.loads(self.call("GET", "/api/call-logs/stats")[2])
        self.assertEqual((stats["calls_total"], stats["avg_duration"]), (7, 30))

        deleted = b'{"message":"Call log deleted","success":true}'
        with self.db() as db:
            (first_id,) = db.execute("SELECT id FROM call_logs WHERE uniqueid = 'u0'").fetchone()
        for path in (f"/api/call-logs/{first_id}", "/api/call-logs/999999", "/api/call-logs/abc"):
            with self.subTest(path=path):
                self.assertEqual(self.call("DELETE", path)[::2], (200, deleted))
        self.assertEqual(json.loads(self.call("GET", "/api/call-logs/stats")[2])["calls_total"], 6)


if __name__ == "__main__":
    unittest.main()
