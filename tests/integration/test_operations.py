"""Operating the server's data over HTTPS, as an administrator would from the API
alone: a backup taken, extensions deleted, the backup restored and the extensions
back; names that could leave the backup folder refused; a damaged archive refused
with the live data untouched; the last lines of each log; settings changed and
seen in Asterisk's view of an endpoint."""
import io
import json
import os
import sqlite3
import tarfile
import unittest

import harness

JSON_TYPE = "application/json; charset=utf-8"


class Operations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.logdir = os.path.join(harness.tempfile.mkdtemp(prefix="tellovarix-astlog-"))
        # An Asterisk log of a few megabytes: only its end is read.
        with open(os.path.join(cls.logdir, "messages"), "w") as f:
            for i in range(60000):
                f.write(f"[Dec 15 10:00:00] NOTICE[1234] chan_pjsip.c: line {i} of the log\n")
        cls.recordings = os.path.join(cls.logdir, "recordings")
        os.makedirs(os.path.join(cls.recordings, "2026"))
        with open(os.path.join(cls.recordings, "2026", "call-1.wav"), "wb") as f:
            f.write(b"RIFF-not-really-audio")
        cls.srv = harness.Server(env={"ASTERISK_LOG_DIR": cls.logdir,
                                      "RECORDINGS_DIR": cls.recordings})
        cls.token = cls.srv.login()
        cls.backup_dir = os.path.join(os.path.dirname(cls.srv.db_path), "backups")

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        harness.shutil.rmtree(cls.logdir, ignore_errors=True)

    def call(self, method, path, body=None, token=None):
        status, headers, raw = self.srv.request(method, path, body=body,
                                                token=token or self.token)
        answer = json.loads(raw) if headers.get("content-type") == JSON_TYPE else raw
        return status, answer, headers

    def extensions(self):
        status, answer, _ = self.call("GET", "/api/extensions/")
        self.assertEqual(status, 200)
        return sorted(e["extension"] for e in answer["extensions"] or [])

    def test_backup_delete_restore_round_trip(self):
        for number in ("301", "302"):
            status, _, _ = self.call("POST", "/api/extensions/",
                                     {"extension": number, "name": "Desk " + number,
                                      "secret": "s3cret-" + number})
            self.assertEqual(status, 201)
        status, answer, _ = self.call("POST", "/api/system/backup",
                                      {"include_recordings": True, "include_logs": True})
        self.assertEqual(status, 200, answer)
        name = answer["backup"]["filename"]
        self.assertRegex(name, r"^tellovarix-backup-\d{8}-\d{6}-\d{3}\.tar\.gz$")

        status, answer, _ = self.call("GET", "/api/system/backups")
        self.assertEqual(status, 200)
        self.assertEqual(answer["backups"][0]["filename"], name)
        self.assertEqual(list(answer["backups"][0]), ["created", "filename", "size"])
        self.assertEqual(answer["backups"][0]["size"],
                         os.path.getsize(os.path.join(self.backup_dir, name)))

        # The download needs the token, and is the archive: a manifest that names
        # every other member with its hash, the store, the logs and the recordings.
        status, _, _ = self.srv.request("GET", f"/api/system/backups/{name}/download")
        self.assertEqual(status, 401)
        status, raw, headers = self.call("GET", f"/api/system/backups/{name}/download")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/gzip")
        with tarfile.open(fileobj=io.BytesIO(raw), mode="r:gz") as tar:
            names = tar.getnames()
            manifest = json.load(tar.extractfile("manifest.json"))
        self.assertIn("tellovarix.db", names)
        self.assertIn("recordings/2026/call-1.wav", names)
        self.assertIn("logs/application.log", names)
        self.assertEqual(sorted(m["name"] for m in manifest["members"]),
                         sorted(n for n in names if n != "manifest.json"))
        at_backup = self.extensions()
        self.assertIn("301", at_backup)
        self.assertEqual(manifest["rows"]["extensions"], len(at_backup))
        self.assertEqual(manifest["product"], "tellovarix")

        for ext in self.call("GET", "/api/extensions/")[1]["extensions"]:
            self.assertEqual(self.call("DELETE", f"/api/extensions/{ext['id']}")[0], 200)
        self.assertEqual(self.extensions(), [])

        status, answer, _ = self.call("POST", f"/api/system/backups/{name}/restore")
        self.assertEqual(status, 200, answer)
        self.assertRegex(answer["safety_backup"], r"-pre-restore\.tar\.gz$")
        self.assertEqual(self.extensions(), at_backup)
        # The admin's session goes on, Asterisk's view of the endpoints is back,
        # and the restore is in the audit trail.
        with sqlite3.connect(self.srv.db_path) as db:
            self.assertEqual(db.execute("SELECT COUNT(*) FROM ps_endpoints WHERE id IN "
                                        "('301', '302')").fetchone()[0], 2)
        status, audit, _ = self.call("GET", "/api/audit/?action=restore")
        self.assertEqual(status, 200)
        self.assertEqual(audit["logs"][0]["new_values"]["filename"], name)

        status, _, _ = self.call("DELETE", f"/api/system/backups/{answer['safety_backup']}")
        self.assertEqual(status, 200)
        names = [b["filename"] for b in self.call("GET", "/api/system/backups")[1]["backups"]]
        self.assertNotIn(answer["safety_backup"], names)

    def test_names_that_are_not_the_servers_are_refused(self):
        os.makedirs(self.backup_dir, exist_ok=True)
        outside = os.path.join(os.path.dirname(self.srv.db_path), "outside.tar.gz")
        with open(outside, "w") as f:
            f.write("x")
        # An encoded slash is decoded before routing, so such a name never reaches
        # a handler; every other name not of the server's form is refused by it.
        no_route = (404, {"error": "API endpoint not found"})
        bad_name = (400, {"error": "Invalid backup name"})
        cases = [
            ("..%2Foutside.tar.gz", no_route),
            ("..%2F..%2Fdata%2Ftellovarix.db", no_route),
            ("%2Fetc%2Fpasswd", no_route),
            ("tellovarix-backup-20200101-000000-000.tar.gz%2F..", no_route),
            ("..", bad_name),
            ("notes.txt", bad_name),
            (".snapshot-abc", bad_name),
            ("tellovarix-backup-20200101-000000-000.tar.gz.bak", bad_name),
            ("tellovarix-backup-20200101-000000-000.tar.gz", (404, {"error": "Backup not found"})),
        ]
        for name, want in cases:
            for method, suffix in (("GET", "/download"), ("DELETE", ""), ("POST", "/restore")):
                with self.subTest(name=name, method=method):
                    status, answer, _ = self.call(method, f"/api/system/backups/{name}{suffix}")
                    self.assertEqual((status, answer), want)
        self.assertTrue(os.path.exists(outside))

    def test_a_damaged_archive_is_refused_and_the_live_data_stays(self):
        self.call("POST", "/api/extensions/", {"extension": "401", "name": "Stays",
                                                "secret": "s3cret-401"})
        before = self.extensions()
        os.makedirs(self.backup_dir, exist_ok=True)
        name = "tellovarix-backup-20200202-000000-000.tar.gz"
        with open(os.path.join(self.backup_dir, name), "wb") as f:
            f.write(b"\x1f\x8b\x08\x00 this is no archive")
        status, answer, _ = self.call("POST", f"/api/system/backups/{name}/restore")
        self.assertEqual(status, 422, answer)
        self.assertTrue(answer["error"].startswith("Backup refused: "), answer)
        self.assertEqual(self.extensions(), before)
        listed = [b["filename"] for b in self.call("GET", "/api/system/backups")[1]["backups"]]
        self.assertFalse(any(n.endswith("-pre-restore.tar.gz") for n in listed
                             if n > "tellovarix-backup-2020"), listed)
        os.remove(os.path.join(self.backup_dir, name))

    def test_logs_of_each_type(self):
        self.call("GET", "/api/system/version")  # at least one request-log line
        for log_type in ("application", "error", "system", "asterisk"):
            with self.subTest(type=log_type):
                status, answer, _ = self.call("GET", f"/api/system/logs?type={log_type}&lines=100")
                self.assertEqual(status, 200, answer)
                self.assertIsInstance(answer["lines"], list)
                self.assertLessEqual(len(answer["lines"]), 100)
        lines = self.call("GET", "/api/system/logs?type=asterisk&lines=3")[1]["lines"]
        self.assertEqual(lines, [f"[Dec 15 10:00:00] NOTICE[1234] chan_pjsip.c: line {i} of the log"
                                 for i in (59997, 59998, 59999)])
        app = self.call("GET", "/api/system/logs?type=application&lines=1000")[1]["lines"]
        self.assertTrue(any("Tellovarix" in line for line in app), app[:5])
        system = self.call("GET", "/api/system/logs?type=system&lines=1000")[1]["lines"]
        self.assertTrue(any("/api/system/version" in line for line in system), system[-5:])
        # No token, password or secret ever reaches a log line.
        for line in app + system:
            self.assertNotIn(self.token, line)
            self.assertNotIn("admin-test-pw", line)
            self.assertNotIn("integration-test-secret", line)

        status, raw, headers = self.call("GET", "/api/system/logs/download?type=asterisk&lines=2")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertIn('filename="asterisk.log"', headers["content-disposition"])
        self.assertEqual(raw.decode().splitlines()[-1],
                         "[Dec 15 10:00:00] NOTICE[1234] chan_pjsip.c: line 59999 of the log")

        for query, text in [("type=kernel", "Invalid type: expected application, error, asterisk "
                                            "or system"),
                            ("type=system&lines=1001", "Invalid lines: expected 1 to 1000"),
                            ("type=system&lines=0", "Invalid lines: expected 1 to 1000"),
                            ("type=system&lines=ten", "Invalid lines: expected 1 to 1000")]:
            with self.subTest(query=query):
                status, answer, _ = self.call("GET", "/api/system/logs?" + query)
                self.assertEqual((status, answer), (400, {"error": text}))

    def test_settings_change_what_asterisk_reads(self):
        status, answer, _ = self.call("GET", "/api/system/settings")
        self.assertEqual(status, 200)
        codecs = answer["provisioning.codecs"]
        self.assertEqual((codecs["type"], codecs["value"]), ("text", "ulaw,alaw"))
        self.assertTrue(codecs["description"])
        self.assertEqual(answer["call_records.retention_days"]["type"], "number")
        # The environment shows read-only; secrets only as set or not set.
        self.assertEqual(answer["environment.JWT_SECRET"]["value"], "set")
        self.assertEqual(answer["environment.ASTERISK_PASS"]["value"], "not set")
        self.assertTrue(answer["environment.JWT_SECRET"]["read_only"])
        self.assertNotIn("integration-test-secret", json.dumps(answer))

        self.call("POST", "/api/extensions/", {"extension": "501", "name": "Codec desk",
                                               "secret": "s3cret-501"})
        status, answer, _ = self.call("PUT", "/api/system/settings",
                                      {"provisioning.codecs": "g722,ulaw",
                                       "provisioning.qualify_frequency": 30})
        self.assertEqual(status, 200, answer)
        with sqlite3.connect(self.srv.db_path) as db:
            allow, qualify = db.execute("SELECT allow, qualify_frequency FROM ps_aors JOIN "
                                        "ps_endpoints USING (id) WHERE id = '501'").fetchone()
        self.assertEqual(allow, "g722,ulaw")
        self.assertEqual(int(qualify), 30)
        self.assertEqual(self.call("GET", "/api/system/settings")[1]["provisioning.codecs"]["value"],
                         "g722,ulaw")
        status, audit, _ = self.call("GET", "/api/audit/?table_name=settings")
        self.assertEqual(audit["logs"][0]["new_values"],
                         {"provisioning.codecs": "g722,ulaw",
                          "provisioning.qualify_frequency": "30"})

        cases = [
            ({"provisioning.codec": "ulaw"}, "Unknown setting: provisioning.codec"),
            ({"environment.PORT": "1"}, "environment.PORT is read-only: it is set in the environment"),
            ({"provisioning.qualify_frequency": 99999},
             "provisioning.qualify_frequency must be a whole number from 0 to 3600"),
            ({"provisioning.codecs": "ulaw;reload"},
             'provisioning.codecs has an unknown codec "ulaw;reload" (known: ulaw, alaw, gsm, '
             "g722, g726, g729, opus, speex, ilbc, slin, lpc10, h264, h263, vp8, vp9, t140)"),
            ({"asterisk.log_file": "../../../etc/shadow"},
             "asterisk.log_file must be a file name in the Asterisk log folder (letters, digits, "
             "'.', '-', '_')"),
            ({}, "No settings given"),
            ([1], "Expected a JSON object of setting keys and values"),
        ]
        for body, text in cases:
            with self.subTest(body=body):
                status, answer, _ = self.call("PUT", "/api/system/settings", body)
                self.assertEqual((status, answer), (400, {"error": text}))
        # A refused change changes nothing, not even the valid keys beside it.
        status, _, _ = self.call("PUT", "/api/system/settings",
                                 {"provisioning.default_context": "office",
                                  "provisioning.qualify_frequency": -5})
        self.assertEqual(status, 400)
        self.assertEqual(
            self.call("GET", "/api/system/settings")[1]["provisioning.default_context"]["value"],
            "default")


if __name__ == "__main__":
    unittest.main()
