"""The AMI link as operators see it: the start lines, and a link that comes back by
itself when Asterisk starts late or restarts."""
import json
import os
import re
import subprocess
import time
import unittest

import harness

LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
SECRET = "tellova-secret-5038"


def start_peer(port):
    path = harness.ami_peer_binary()
    if not os.path.exists(path):
        raise unittest.SkipTest(f"ami_peer not built at {path}")
    proc = subprocess.Popen([path, "--port", str(port)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if "listening" not in line:
        proc.kill()
        raise RuntimeError(f"ami_peer did not start: {line!r}")
    return proc


def stop_peer(proc):
    if proc.poll() is None:
        proc.terminate()
        proc.wait(timeout=10)
    proc.stdout.close()


def wait_for(predicate, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


class Link(unittest.TestCase):
    def ami_env(self, port):
        return {"ASTERISK_HOST": "127.0.0.1", "ASTERISK_PORT": str(port),
                "ASTERISK_USER": "tellovaami", "ASTERISK_PASS": SECRET}

    def asterisk_status(self, srv, token):
        status, _, body = srv.request("GET", "/api/system/asterisk/status", token=token)
        return status, json.loads(body)

    def test_unreachable_asterisk_warns_starts_and_connects_when_it_appears(self):
        port = harness.free_port()
        with harness.Server(env=self.ami_env(port)) as srv:
            err = srv.err.text()
            self.assertRegex(err, LOG_PREFIX + re.escape("🔌 Connecting to Asterisk AMI...") + "\n" +
                             LOG_PREFIX + re.escape(
                                 "⚠️  Failed to connect to AMI: failed to connect to AMI: dial tcp "
                                 f"127.0.0.1:{port}: connect: connection refused") + "\n")
            token = srv.login()
            self.assertEqual(self.asterisk_status(srv, token),
                             (503, {"connected": False, "error": "AMI not connected"}))

            peer = start_peer(port)
            try:
                self.assertTrue(wait_for(lambda: "✅ Connected to Asterisk AMI" in srv.err.text()),
                                srv.err.text())
                status, body = self.asterisk_status(srv, token)
                self.assertEqual(status, 200)
                self.assertTrue(body["connected"])
            finally:
                stop_peer(peer)
            self.assertNotIn(SECRET, srv.err.text() + srv.out.text())

    def test_asterisk_restart_is_survived(self):
        port = harness.free_port()
        peer = start_peer(port)
        with harness.Server(env=self.ami_env(port)) as srv:
            try:
                self.assertRegex(srv.err.text(), LOG_PREFIX + "✅ Connected to Asterisk AMI\n")
                token = srv.login()
                self.assertEqual(self.asterisk_status(srv, token)[0], 200)

                stop_peer(peer)
                self.assertTrue(wait_for(lambda: "⚠️  AMI connection lost: " in srv.err.text()))
                self.assertEqual(self.asterisk_status(srv, token)[0], 503)

                peer = start_peer(port)
                self.assertTrue(wait_for(
                    lambda: srv.err.text().count("✅ Connected to Asterisk AMI") == 2, timeout=20),
                    srv.err.text())
                self.assertEqual(self.asterisk_status(srv, token)[0], 200)
                self.assertEqual(srv.err.text().count("AMI connection lost"), 1)
            finally:
                stop_peer(peer)


if __name__ == "__main__":
    unittest.main()
