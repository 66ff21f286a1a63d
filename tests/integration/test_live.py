"""The exchange's live side on the real binary, with the scripted AMI peer answering
byte for byte as the recorded Asterisk 22.10.1 did: endpoint and trunk state,
mailboxes, dial plan, and the Server-Sent Events stream."""
import base64
import hashlib
import hmac
import json
import os
import socket
import ssl
import threading
import time
import unittest

import harness
from test_api_calls import AMIPeer

TRANSCRIPTS = os.path.join(harness.ROOT, "tests", "ami_peer", "transcripts")
LIVE_SET = ["pjsipshowendpoint_registered", "pjsipshowendpoints_realtime", "pjsipshowcontacts",
            "pjsipshowregistrationsoutbound", "voicemailuserslist", "showdialplan",
            "showdialplan_all"]


def transcript(name):
    return os.path.join(TRANSCRIPTS, name + ".txt")


def live_peer(*extra):
    args = []
    for name in LIVE_SET:
        args += ["--answer", transcript(name)]
    # Every Originate is answered with the recorded call, CoreShowChannels lists its
    # channel, and Hangup ends it with the recorded events.
    args += ["--answer-any", transcript("events_call")]
    return AMIPeer(*args, *extra)


def token_expiring_in(seconds, secret="integration-test-secret"):
    def b64(data):
        return base64.urlsafe_b64encode(data).rstrip(b"=")
    header = b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    claims = b64(json.dumps({"exp": int(time.time()) + seconds, "role": "admin", "user_id": 1,
                             "username": "admin"}).encode())
    signing = header + b"." + claims
    sig = b64(hmac.new(secret.encode(), signing, hashlib.sha256).digest())
    return (signing + b"." + sig).decode()


class EventStream:
    """GET /api/events on a raw TLS socket; a thread decodes the chunked body."""

    def __init__(self, port, token, read=True, rcvbuf=None):
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        raw.connect(("127.0.0.1", port))
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        self.sock = ctx.wrap_socket(raw)
        self.sock.sendall(("GET /api/events HTTP/1.1\r\nHost: localhost\r\n"
                           f"Authorization: Bearer {token}\r\nAccept: text/event-stream\r\n\r\n")
                          .encode())
        self.raw = b""
        self.head = None
        self.pieces = []  # decoded body pieces (joined on demand: streams can be large)
        self.tail = b""   # the end of the last piece, for markers split across pieces
        self.call_events = 0
        self.finished = False  # the terminating chunk arrived
        self.closed_at = None
        self.lock = threading.Lock()
        if read:
            self.thread = threading.Thread(target=self._run, daemon=True)
            self.thread.start()

    def _run(self):
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.raw += data
                    self._decode()
        except (OSError, ssl.SSLError):
            pass
        with self.lock:
            self.closed_at = time.time()

    def _decode(self):
        if self.head is None:
            end = self.raw.find(b"\r\n\r\n")
            if end < 0:
                return
            self.head = self.raw[:end].decode()
            self.raw = self.raw[end + 4:]
        while True:
            line_end = self.raw.find(b"\r\n")
            if line_end < 0:
                return
            size = int(self.raw[:line_end], 16)
            if len(self.raw) < line_end + 2 + size + 2:
                return
            if size == 0:
                self.finished = True
            piece = self.raw[line_end + 2:line_end + 2 + size]
            self.pieces.append(piece)
            marker = b"event: call_event\n"
            self.call_events += (self.tail + piece).count(marker) - self.tail.count(marker)
            self.tail = (self.tail + piece)[-len(marker):]
            self.raw = self.raw[line_end + 2 + size + 2:]

    def text(self):
        with self.lock:
            joined = b"".join(self.pieces)
            self.pieces = [joined]
            return joined.decode("utf-8", "replace")

    def events(self, name):
        """The parsed data of every event called `name` so far."""
        out = []
        for frame in self.text().split("\n\n"):
            lines = frame.split("\n")
            if lines and lines[0] == "event: " + name and len(lines) > 1:
                out.append(json.loads(lines[1][len("data: "):]))
        return out

    def wait(self, cond, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if cond():
                return True
            time.sleep(0.02)
        return cond()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class LiveState(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = live_peer("--endpoint", "103", "--endpoint", "104", "--endpoint", "105")
        cls.srv = harness.Server(env=cls.peer.env())
        cls.token = cls.srv.login()
        deadline = time.time() + 15
        while "Connected to Asterisk AMI" not in cls.srv.err.text() and time.time() < deadline:
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.peer.stop()

    def get(self, path):
        status, headers, body = self.srv.request("GET", path, token=self.token)
        return status, json.loads(body) if body else None

    def test_every_endpoint_state_in_one_answer(self):
        status, body = self.get("/api/extensions/status")
        self.assertEqual(status, 200)
        names = [e["name"] for e in body["endpoints"]]
        self.assertEqual(names, ["103", "104", "105"])
        phone = body["endpoints"][2]
        self.assertEqual(phone, {
            "active_channels": 0, "device_state": "Not in use", "name": "105",
            "contacts": [{"expires_at": "2026-12-15T10:04:00Z", "roundtrip_ms": None,
                          "status": "NonQualified",
                          "uri": "sip:105-0x556a5d7f8cc0@127.0.0.1:5071",
                          "user_agent": "baresip v1.0.0 (x86_64/linux)"}]})
        self.assertEqual(body["endpoints"][0]["device_state"], "Unavailable")

    def test_one_extension_status_adds_its_endpoint_and_no_secret(self):
        status, _, created = self.srv.request(
            "POST", "/api/extensions/", token=self.token,
            body={"extension": "105", "name": "Lab 105", "secret": "pw105-secret"})
        self.assertEqual(status, 201)
        ext_id = json.loads(created)["extension"]["id"]
        status, _, raw = self.srv.request("GET", f"/api/extensions/{ext_id}/status",
                                          token=self.token)
        self.assertEqual(status, 200)
        body = json.loads(raw)
        self.assertEqual(body["endpoint"]["device_state"], "Not in use")
        self.assertEqual(body["endpoint"]["contacts"][0]["user_agent"],
                         "baresip v1.0.0 (x86_64/linux)")
        self.assertEqual(body["status"]["Response"], "Success")
        # AuthDetail carries the password in clear; only the record's own secret
        # field (the store's copy) may hold it.
        del body["extension"]["secret"]
        self.assertNotIn(b"pw105-secret", json.dumps(body).encode())
        self.srv.request("DELETE", f"/api/extensions/{ext_id}", token=self.token)

    def test_trunk_registrations(self):
        status, body = self.get("/api/trunks/status")
        self.assertEqual(status, 200)
        self.assertEqual(body, {"trunks": [{
            "client_uri": "sip:demo@127.0.0.1:5099", "id": None, "name": "trunk-demo",
            "registered": False, "server_uri": "sip:127.0.0.1:5099",
            "status": "Unregistered"}]})

    def test_mailboxes(self):
        status, body = self.get("/api/voicemail")
        self.assertEqual(status, 200)
        self.assertEqual(body["mailboxes"][0], {
            "context": "default", "fullname": "Lab 105", "mailbox": "105", "new": False,
            "new_messages": 0, "old_messages": 0, "urgent_messages": None})
        self.assertEqual(len(body["mailboxes"]), 2)

    def test_dial_plan(self):
        status, body = self.get("/api/dialplan")
        self.assertEqual(status, 200)
        self.assertEqual([c["name"] for c in body["contexts"]], ["default"])
        self.assertEqual(body["totals"], {"contexts": 1, "extensions": 2, "priorities": 5})
        first = body["contexts"][0]["extensions"][0]
        self.assertEqual(first["pattern"], "600")
        self.assertEqual([p["application"] for p in first["priorities"]],
                         ["Answer", "Wait", "Hangup"])
        status, body = self.get("/api/dialplan?all=true")
        self.assertEqual(body["totals"]["contexts"], 2)
        self.assertIn("__func_periodic_hook_context__", [c["name"] for c in body["contexts"]])
        status, body = self.get("/api/dialplan?context=default")
        self.assertEqual(body["totals"], {"contexts": 1, "extensions": 2, "priorities": 5})

    def test_a_call_reaches_the_stream_as_call_events(self):
        stream = EventStream(self.srv.port, self.token)
        try:
            self.assertTrue(stream.wait(lambda: ": connected" in stream.text()), stream.text())
            self.assertIn("200 OK", stream.head)
            self.assertIn("text/event-stream", stream.head)
            status, _, _ = self.srv.request("POST", "/api/calls/originate", token=self.token,
                                            body={"extension": "105", "destination": "600"})
            self.assertEqual(status, 200)
            self.assertTrue(stream.wait(lambda: len(stream.events("call_event")) >= 3),
                            stream.text())
            calls = stream.events("call_event")
            self.assertEqual(calls[0]["event"], "started")
            self.assertEqual(calls[0]["channel"], "PJSIP/105-00000004")
            self.assertEqual([c["state"] for c in calls[1:3]], ["Ringing", "Up"])
            kinds = [e["Event"] for e in stream.events("asterisk_event")]
            self.assertIn("Newchannel", kinds)
            self.assertIn("OriginateResponse", kinds)
            self.assertTrue(any(e["kind"] == "device" and e["endpoint"] == "105"
                                for e in stream.events("extension_status")))
            # Hang the call up through the API: the recorded Hangup ends it.
            status, _, _ = self.srv.request("POST", "/api/calls/1797328886.4/hangup",
                                            token=self.token)
            self.assertEqual(status, 200)
            self.assertTrue(stream.wait(
                lambda: any(c["event"] == "ended" for c in stream.events("call_event"))))
            self.assertNotIn("VarSet", stream.text())
        finally:
            stream.close()

    def test_token_expiring_mid_stream_ends_it(self):
        stream = EventStream(self.srv.port, token_expiring_in(2))
        try:
            self.assertTrue(stream.wait(lambda: ": connected" in stream.text()))
            self.assertFalse(stream.finished)
            self.assertTrue(stream.wait(lambda: stream.closed_at is not None, timeout=10))
            self.assertTrue(stream.finished, "a clean end: the terminating chunk")
            self.assertIn(": token expired", stream.text())
        finally:
            stream.close()

    def test_stream_needs_a_token(self):
        status, _, body = self.srv.request("GET", "/api/events")
        self.assertEqual(status, 401)


class SlowReader(unittest.TestCase):
    """A reader that never reads is dropped while another keeps receiving, and the
    AMI link keeps up: the API still answers at once."""

    def test_slow_reader_is_dropped_and_the_other_keeps_receiving(self):
        repeat = 2000
        # About 10 MB of AMI events a second: a reading client keeps up even on a
        # loaded machine, one that reads nothing falls behind by megabytes.
        peer = live_peer("--event-repeat", str(repeat), "--event-pause-ms", "25")
        srv = harness.Server(env=peer.env())
        try:
            token = srv.login()
            deadline = time.time() + 15
            while "Connected to Asterisk AMI" not in srv.err.text() and time.time() < deadline:
                time.sleep(0.05)
            fast = EventStream(srv.port, token)
            slow = EventStream(srv.port, token, read=False, rcvbuf=4096)
            self.assertTrue(fast.wait(lambda: ": connected" in fast.text()))
            time.sleep(0.2)
            status, _, _ = srv.request("POST", "/api/calls/originate", token=token,
                                       body={"extension": "105", "destination": "600"})
            self.assertEqual(status, 200)
            # Every repetition of the recorded call is Newchannel and two Newstate.
            self.assertTrue(fast.wait(lambda: fast.call_events >= 3 * repeat
                                      or fast.closed_at is not None, timeout=60))
            time.sleep(0.2)
            self.assertEqual(fast.call_events, 3 * repeat)
            self.assertIsNone(fast.closed_at, "the reading client stays")
            # The slow reader's connection was closed by the server.
            slow.sock.settimeout(10)
            got, gone = 0, False
            try:
                while True:
                    data = slow.sock.recv(65536)
                    if not data:
                        gone = True
                        break
                    got += len(data)
            except (ConnectionResetError, ssl.SSLError, OSError) as e:
                gone = not isinstance(e, socket.timeout)
            self.assertTrue(gone, f"slow reader still open after {got} bytes")
            status, _, _ = srv.request("GET", "/api/system/health", token=token)
            self.assertEqual(status, 200)
            fast.close()
            slow.close()
        finally:
            srv.stop()
            peer.stop()


if __name__ == "__main__":
    unittest.main()
