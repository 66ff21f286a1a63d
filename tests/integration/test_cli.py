"""The command line: texts, streams and exit statuses of the real binary."""
import os
import re
import signal
import subprocess
import time
import unittest

import harness

VERSION = (f"Tellovarix v{harness.VERSION} (Zo Edition)\n"
           "Modern PBX System for Asterisk\n")
OPTION_LIST = ("  -help\n    \tShow help information\n"
               "  -version\n    \tShow version information\n")
HELP_OUT = (f"Tellovarix v{harness.VERSION} (Zo Edition)\n\n"
            "Usage:\n  tellovarix [OPTIONS]\n\nOptions:\n\n"
            "Environment Variables:\n"
            "  PORT              Server port (default: 8443)\n"
            "  DB_PATH           SQLite database path\n"
            "  SSL_CERT          SSL certificate path\n"
            "  SSL_KEY           SSL private key path\n"
            "  ASTERISK_HOST     Asterisk AMI host (default: 127.0.0.1)\n"
            "  ASTERISK_PORT     Asterisk AMI port (default: 5038)\n"
            "  ASTERISK_USER     Asterisk AMI username\n"
            "  ASTERISK_PASS     Asterisk AMI password\n"
            "  JWT_SECRET        JWT signing secret\n"
            "  ADMIN_PASSWORD    Default admin password\n"
            "  LOG_LEVEL         Log level (debug, info, warn, error)\n"
            "  TRUSTED_PROXIES   Reverse proxies whose X-Forwarded-For is believed (IPs/CIDRs)\n\n")
LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


class CommandLine(unittest.TestCase):
    def usage(self):
        return f"Usage of {harness.binary()}:\n" + OPTION_LIST

    def test_informational_options(self):
        cases = [
            (["-version"], 0, VERSION, ""),
            (["--version", "-help"], 0, VERSION, ""),
            (["-version=false", "-help"], 0, HELP_OUT, OPTION_LIST),
            (["-help"], 0, HELP_OUT, OPTION_LIST),
            (["--help"], 0, HELP_OUT, OPTION_LIST),
            (["-h"], 0, "", None),
            (["-x"], 2, "", "flag provided but not defined: -x\n"),
            (["-version=maybe"], 2, "", 'invalid boolean value "maybe" for -version: parse error\n'),
            (["---version"], 2, "", "bad flag syntax: ---version\n"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                rc, stdout, stderr = harness.run_binary(args)
                self.assertEqual(rc, status)
                if args[0] != "-h" and status == 0:
                    self.assertTrue(stdout.startswith(out), stdout)
                else:
                    self.assertEqual(stdout, out)
                if status == 2 or args == ["-h"]:
                    self.assertEqual(stderr, (err or "") + self.usage())
                else:
                    self.assertEqual(stderr, err)
        rc, stdout, _ = harness.run_binary(["-version"])
        self.assertEqual(len(stdout.splitlines()), 3)
        self.assertIn("Tellovarix", stdout.splitlines()[2])
        rc, stdout, _ = harness.run_binary(["-help"])
        self.assertEqual(stdout, HELP_OUT)

    def test_word_before_options_starts_the_server(self):
        with harness.Server(args=["serve", "-version"]) as srv:
            status, _, _ = srv.request("GET", "/health")
            self.assertEqual(status, 200)
            self.assertTrue(srv.out.text().startswith("\n╔"))


class StartAndStop(unittest.TestCase):
    def test_start_log_banner_and_signal(self):
        with harness.Server() as srv:
            srv.request("GET", "/health")
            srv.proc.send_signal(signal.SIGTERM)
            self.assertEqual(srv.wait_exit(), 0)
            err = srv.err.text()
            lines = err.splitlines()
            expected = [
                f"🚀 Starting Tellovarix v{harness.VERSION} (Zo Edition)...",
                "🔧 Initializing Tellovarix server...",
            ]
            for want, line in zip(expected, lines):
                self.assertRegex(line, "^" + LOG_PREFIX + re.escape(want) + "$")
            self.assertRegex(err, LOG_PREFIX + re.escape(
                f"🚀 Tellovarix v{harness.VERSION} running on https://localhost:{srv.port}") + "\n")
            self.assertRegex(err, LOG_PREFIX + "🎨 Serving beautiful Liquid Glass UI with fap icons\n")
            self.assertNotIn("AMI", err)  # no password configured: no Asterisk line at all
            self.assertRegex(lines[-1], "^" + LOG_PREFIX +
                             re.escape("🛑 Shutdown signal received, stopping Tellovarix...") + "$")
            banner = srv.out.text().split("\n")[:7]
            self.assertEqual(banner[1], "╔" + "═" * 66 + "╗")
            self.assertEqual(banner[2], "║                    Tellovarix v" + harness.VERSION.ljust(8) +
                             "                          ║")
            self.assertEqual(banner[3], "║                        Zo Edition                               ║")

    def test_missing_default_certificate_is_fatal(self):
        srv = harness.Server(env={"SSL_CERT": None, "SSL_KEY": None}, wait=False)
        try:
            self.assertEqual(srv.wait_exit(), 1)
            lines = srv.err.text().splitlines()
            self.assertRegex(lines[-3], "running on https://localhost:")
            self.assertRegex(lines[-2], "Serving beautiful Liquid Glass UI")
            self.assertRegex(lines[-1], "^" + LOG_PREFIX + re.escape("❌ Failed to start server: ") +
                             ".*/etc/ssl/certs/tellovarix.crt")
        finally:
            srv.stop()

    def test_port_in_use_is_fatal(self):
        with harness.Server() as first:
            second = harness.Server(env={"PORT": str(first.port)}, wait=False)
            try:
                self.assertEqual(second.wait_exit(), 1)
                self.assertRegex(second.err.text(), "❌ Failed to start server: .*address already in use")
            finally:
                second.stop()

    def test_database_directory_in_a_file_is_fatal(self):
        srv = harness.Server(wait=False, env={"DB_PATH": "/dev/null/sub/x.db"})
        try:
            self.assertEqual(srv.wait_exit(), 1)
            self.assertIn("❌ Failed to start server: failed to load config: mkdir /dev/null: not a directory",
                          srv.err.text())
        finally:
            srv.stop()

    def test_log_lines_reach_a_pipe_as_they_happen(self):
        with harness.Server() as srv:
            srv.request("GET", "/health")
            deadline = time.time() + 5
            while "/health" not in srv.out.text() and time.time() < deadline:
                time.sleep(0.05)
            self.assertIn('"/health"', srv.out.text())


if __name__ == "__main__":
    unittest.main()
