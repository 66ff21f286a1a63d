"""The call history at scale over HTTPS: filters and keyset pages, the CSV export
sent from a file, and per-day figures."""
import csv
import io
import json
import unittest

import harness


class CallHistory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()
        cls.token = cls.srv.login()
        import sqlite3
        with sqlite3.connect(cls.srv.db_path) as db:
            rows = [(f"bulk{i}", "555", "777", i % 600, "ANSWERED",
                     f"2024-03-{1 + i % 28:02d} {i % 24:02d}:00:00") for i in range(6000)]
            rows += [
                ("f1", "=1+2", "@SUM(A1)", 5, "NO ANSWER", "2024-05-01 10:00:00"),
                ("f2", 'say "hi", ok', "line\r\nbreak", 7, "BUSY", "2024-05-02 10:00:00"),
                ("f3", "-3", "+44", 9, "ANSWERED", "2024-05-03 10:00:00"),
            ]
            db.executemany("INSERT INTO call_logs (uniqueid, caller_id, destination, duration, "
                           "disposition, start_time) VALUES (?, ?, ?, ?, ?, ?)", rows)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def get(self, path):
        return self.srv.request("GET", path, token=self.token)

    def offset_listing(self, query):
        """Every record the filter selects, read in pages of the most a page may hold."""
        logs, offset = [], 0
        while True:
            status, _, body = self.get(f"/api/call-logs/?limit=1000&offset={offset}&" + query)
            self.assertEqual(status, 200, body)
            page = json.loads(body)["logs"] or []
            logs += page
            if len(page) < 1000:
                return logs
            offset += 1000

    def test_filters_and_refusals(self):
        def uids(query):
            return [log["unique_id"] for log in self.offset_listing(query)]

        self.assertEqual(uids("from=2024-05-01"), ["f3", "f2", "f1"])
        self.assertEqual(uids("from=2024-05-01&to=2024-05-02"), ["f2", "f1"])
        self.assertEqual(uids("to=2024-05-01T10:00:00Z&q=%3D1"), ["f1"])
        self.assertEqual(uids("disposition=BUSY"), ["f2"])
        self.assertEqual(uids("q=%2B44"), ["f3"])
        self.assertEqual(len(uids("q=555&from=2024-03-28")), 6000 // 28)

        refused = [
            ("from=yesterday", "Invalid from: expected a date (YYYY-MM-DD) or an RFC 3339 time"),
            ("to=2024-13-01", "Invalid to: expected a date (YYYY-MM-DD) or an RFC 3339 time"),
            ("before_id=abc", "Invalid before_id: expected a call log id"),
            ("before_id=-4", "Invalid before_id: expected a call log id"),
            ("before_id=99999999", "Invalid before_id: no call log has that id"),
        ]
        for query, text in refused:
            with self.subTest(query=query):
                status, _, body = self.get("/api/call-logs/?" + query)
                self.assertEqual((status, json.loads(body)), (400, {"error": text}))

    def test_keyset_walk_matches_offset_listing(self):
        everything = [log["id"] for log in self.offset_listing("disposition=ANSWERED")]
        self.assertGreater(len(everything), 1000)  # more than one page either way
        walked, cursor = [], None
        while True:
            path = "/api/call-logs/?limit=700&disposition=ANSWERED"
            if cursor is not None:
                path += f"&before_id={cursor}"
            answer = json.loads(self.get(path)[2])
            walked += [log["id"] for log in answer["logs"] or []]
            cursor = answer.get("next_before_id")
            if cursor is None:
                break
        self.assertEqual(walked, everything)

    def test_csv_export_is_rfc4180_and_inert(self):
        status, headers, body = self.get("/api/call-logs/export.csv")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/csv; charset=utf-8")
        self.assertEqual(headers["content-disposition"], 'attachment; filename="call-logs.csv"')
        self.assertEqual(int(headers["content-length"]), len(body))
        self.assertTrue(body.startswith(b"id,unique_id,caller_id,destination,duration,disposition,"
                                        b"start_time,end_time,created_at\r\n"))
        rows = list(csv.reader(io.StringIO(body.decode(), newline="")))
        self.assertEqual(len(rows), 1 + 6003)
        by_uid = {row[1]: row for row in rows[1:]}
        self.assertEqual(by_uid["f1"][2:4], ["'=1+2", "'@SUM(A1)"])
        self.assertEqual(by_uid["f2"][2:4], ['say "hi", ok', "line\r\nbreak"])
        self.assertEqual(by_uid["f3"][2:7], ["'-3", "'+44", "9", "ANSWERED", "2024-05-03T10:00:00Z"])
        self.assertIn(b'"say ""hi"", ok"', body)

        status, _, body = self.get("/api/call-logs/export.csv?disposition=BUSY")
        self.assertEqual(body.decode().split("\r\n")[1].split(",")[1], "f2")
        self.assertEqual(self.get("/api/call-logs/export.csv?from=x")[0], 400)

    def test_daily_figures(self):
        status, _, body = self.get("/api/call-logs/daily?days=7")
        self.assertEqual(status, 200)
        days = json.loads(body)["days"]
        self.assertEqual(len(days), 7)
        self.assertEqual(sorted(days[0]), ["answered", "avg_duration", "date", "missed", "total"])
        self.assertEqual([d["date"] for d in days], sorted(d["date"] for d in days))
        self.assertEqual(len(json.loads(self.get("/api/call-logs/daily")[2])["days"]), 30)
        for bad in ("0", "367", "x", ""):
            with self.subTest(days=bad):
                status, _, body = self.get("/api/call-logs/daily?days=" + bad)
                self.assertEqual((status, json.loads(body)["error"]),
                                 (400, "Invalid days: expected 1 to 366"))


if __name__ == "__main__":
    unittest.main()
