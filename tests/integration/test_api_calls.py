"""Live calls and system reports over HTTPS, with the AMI link down and with the
scripted AMI peer standing in for Asterisk."""
import json
import os
import re
import subprocess
import unittest

import harness

V = re.escape(harness.VERSION)

TIMESTAMP_Z = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def error(text):
    return json.dumps({"error": text}, separators=(",", ":")).encode()


class AMIPeer:
    """The scripted Asterisk on a free loopback port."""

    def __init__(self, *args):
        path = harness.ami_peer_binary()
        if not os.path.exists(path):
            raise unittest.SkipTest(f"ami_peer not built at {path}")
        self.proc = subprocess.Popen([path, "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        match = re.match(r"ami_peer listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"ami_peer did not start: {line!r}")
        self.port = match.group(1)

    def env(self):
        return {"ASTERISK_HOST": "127.0.0.1", "ASTERISK_PORT": self.port,
                "ASTERISK_USER": "tellovaami", "ASTERISK_PASS": "tellova-secret-5038"}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()


class WithoutLink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = harness.Server()
        cls.token = cls.srv.login()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def call(self, method, path, body=None):
        return self.srv.request(method, path, body=body, token=self.token)

    def test_live_routes_answer_503(self):
        self.assertEqual(self.call("GET", "/api/calls/active")[::2],
                         (503, b'{"calls":[],"error":"AMI not connected"}'))
        self.assertEqual(self.call("POST", "/api/calls/xyz/hangup")[::2], (503, error("AMI not connected")))
        self.assertEqual(self.call("GET", "/api/system/asterisk/status")[::2],
                         (503, b'{"connected":false,"error":"AMI not connected"}'))

    def test_originate_reports_a_bad_body_before_the_missing_link(self):
        self.assertEqual(self.call("POST", "/api/calls/originate", body={"destination": "102"})[::2],
                         (400, error("Key: 'Extension' Error:Field validation for 'Extension' failed on the "
                                     "'required' tag")))
        self.assertEqual(self.call("POST", "/api/calls/originate", body={"extension": "101"})[::2],
                         (400, error("Key: 'Destination' Error:Field validation for 'Destination' failed on the "
                                     "'required' tag")))
        self.assertEqual(self.call("POST", "/api/calls/originate",
                                   body={"extension": "101", "destination": "102"})[::2],
                         (503, error("AMI not connected")))

    def test_system_answers(self):
        status, _, body = self.call("GET", "/api/system/stats")
        self.assertEqual(status, 200)
        self.assertRegex(body.decode(),
                         r'^\{"active_calls":null,"asterisk_connected":false,"calls_today":0,"extensions":0,'
                         r'"timestamp":"%s","trunks":0,"uptime":\d+,"version":"%s"\}$' % (TIMESTAMP_Z, V))
        status, _, body = self.call("GET", "/api/system/health")
        self.assertEqual(status, 200)
        self.assertRegex(body.decode(),
                         r'^\{"arch":"zo","status":"healthy","timestamp":"%s","version":"%s"\}$' % (TIMESTAMP_Z, V))
        self.assertEqual(self.call("GET", "/api/system/version")[::2],
                         (200, b'{"arch":"zo","build":"production","version":"%s"}' % harness.VERSION.encode()))
        # The guarded health route needs a token; the root one does not.
        self.assertEqual(self.srv.request("GET", "/api/system/health")[::2],
                         (401, error("Authorization header required")))
        self.assertEqual(self.srv.request("GET", "/health")[0], 200)

    def test_stats_count_records(self):
        with harness.Server() as srv:
            token = srv.login()
            srv.request("POST", "/api/trunks/", body={"name": "t", "host": "h"}, token=token)
            for n in ("1", "2"):
                srv.request("POST", "/api/extensions/", body={"extension": "5" + n, "name": n}, token=token)
            stats = json.loads(srv.request("GET", "/api/system/stats", token=token)[2])
        self.assertEqual((stats["extensions"], stats["trunks"], stats["calls_today"]), (2, 1, 0))
        self.assertGreaterEqual(stats["uptime"], 0)
        self.assertLess(stats["uptime"], 600)

    def test_slash_in_a_channel_name_never_reaches_hangup(self):
        status, _, body = self.call("POST", "/api/calls/PJSIP%2F101-00000001/hangup")
        self.assertEqual((status, body), (404, error("API endpoint not found")))


class TimeZones(unittest.TestCase):
    def test_timestamp_carries_the_local_offset(self):
        for tz, suffix in (("UTC", "Z"), ("EET-2", "+02:00"), ("<-0330>3:30", "-03:30")):
            with self.subTest(tz=tz), harness.Server(env={"TZ": tz}) as srv:
                body = srv.request("GET", "/api/system/health", token=srv.login())[2]
                self.assertRegex(json.loads(body)["timestamp"],
                                 r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d" + re.escape(suffix) + "$")


class WithLink(unittest.TestCase):
    def setUp(self):
        self.peer = AMIPeer("--channel", "Channel=PJSIP/101-00000001,CallerIDNum=101,CallerIDName=Desk,Exten=102,"
                                         "Uniqueid=1797315090.7,Linkedid=1797315090.7,Duration=00:01:05,"
                                         "Application=Dial,ChannelStateDesc=Up")
        self.addCleanup(self.peer.stop)
        self.srv = harness.Server(env=self.peer.env())
        self.addCleanup(self.srv.stop)
        self.token = self.srv.login()

    def call(self, method, path, body=None):
        return self.srv.request(method, path, body=body, token=self.token)

    def test_active_calls_and_hangup_by_uniqueid(self):
        status, _, body = self.call("GET", "/api/calls/active")
        self.assertEqual(status, 200)
        self.assertEqual(body, b'{"calls":[{"application":"Dial","bridge_id":"","caller_id":"Desk",'
                               b'"channel":"PJSIP/101-00000001","destination":"102","duration":65,'
                               b'"linked_id":"1797315090.7","src":"101","state":"Up","uniqueid":"1797315090.7"}]}')

        self.assertEqual(self.call("POST", "/api/calls/1797315090.7/hangup")[::2],
                         (200, b'{"channel":"1797315090.7","message":"Call terminated","success":true}'))
        self.assertEqual(self.call("GET", "/api/calls/active")[::2], (200, b'{"calls":[]}'))
        self.assertEqual(self.call("POST", "/api/calls/xyz/hangup")[::2],
                         (404, error("hangup failed: No such channel")))

    def test_originate(self):
        self.assertEqual(self.call("POST", "/api/calls/originate",
                                   body={"extension": "101", "destination": "102"})[::2],
                         (200, b'{"message":"Call originated","success":true}'))
        status, _, body = self.call("POST", "/api/calls/originate", body={"extension": "999", "destination": "1"})
        self.assertEqual((status, body), (500, error("originate failed: Originate failed")))
        # A line break in a value is the client's mistake, refused before anything
        # reaches Asterisk.
        for field in ("extension", "destination", "context", "caller_id"):
            with self.subTest(field=field):
                body = {"extension": "101", "destination": "102", field: "1\r\nAction: Logoff"}
                self.assertEqual(self.call("POST", "/api/calls/originate", body=body)[::2],
                                 (400, error(f"{field} must not contain a line break")))
        self.assertEqual(self.call("POST", "/api/calls/a%0D%0AAction:%20Logoff/hangup")[::2],
                         (400, error("channel must not contain a line break")))
        self.assertEqual(self.call("GET", "/api/calls/active")[0], 200)  # the link is intact

    def test_system_reports_with_the_link_up(self):
        status, _, body = self.call("GET", "/api/system/asterisk/status")
        self.assertEqual(status, 200)
        self.assertRegex(body.decode(), r'^\{"active_calls":"1","channels":"1","connected":true,"version":"[^"]+"\}$')
        stats = json.loads(self.call("GET", "/api/system/stats")[2])
        self.assertEqual((stats["active_calls"], stats["asterisk_connected"]), ("1", True))

    def test_extension_status_carries_the_endpoint_answer(self):
        _, _, body = self.call("POST", "/api/extensions/", body={"extension": "101", "name": "A"})
        ext_id = json.loads(body)["extension"]["id"]
        status, _, body = self.call("GET", f"/api/extensions/{ext_id}/status")
        self.assertEqual(status, 200)
        answer = json.loads(body)
        self.assertEqual(answer["status"]["Response"], "Success")
        keys = list(answer["status"].keys())
        self.assertEqual(keys, sorted(keys, key=lambda k: k.encode()))


if __name__ == "__main__":
    unittest.main()
