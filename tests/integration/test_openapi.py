"""The OpenAPI description against the real binary: it is served as it is in the tree,
and every example in it is what the server answers (see openapi_examples.py). That the
description names exactly the router's routes is checked in tests/unit/api."""
import json
import unittest

import harness
import openapi_examples as ex


class Description(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.doc = ex.load()

    def test_is_served_without_a_token_as_kept_in_the_tree(self):
        with open(ex.DOC_PATH, "rb") as f:
            kept = f.read()
        with harness.Server(cert_kind="ec") as srv:
            status, headers, body = srv.request("GET", "/api/openapi.json")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        self.assertEqual(body, kept)

    def test_shape(self):
        doc = self.doc
        self.assertEqual(doc["openapi"], "3.1.0")
        self.assertEqual(doc["components"]["securitySchemes"]["bearerAuth"],
                         {"type": "http", "scheme": "bearer", "bearerFormat": "JWT"})
        ids = []
        for path, item in doc["paths"].items():
            for method in ex.METHODS:
                op = item.get(method)
                if op is None:
                    continue
                with self.subTest(route=f"{method.upper()} {path}"):
                    ids.append(op.get("operationId"))
                    self.assertTrue(op.get("summary"), "a summary")
                    codes = list(op["responses"])
                    self.assertTrue(any(c.startswith("2") for c in codes), "a success answer")
                    if ex.guarded(doc, op):
                        self.assertIn("401", codes, "a guarded route describes its 401")
                    # Every operation shows a real successful answer; the description's own
                    # route is checked whole above, and a route without one single answer
                    # (an event stream) says why in x-example-exempt.
                    if op["operationId"] == "getOpenAPI" or op.get("x-example-exempt"):
                        continue
                    success = [c for c in ex.cases(doc) if c.path == path and c.method == method.upper()
                               and c.code.startswith("2")]
                    self.assertTrue(success, "an example of a successful answer")
        self.assertNotIn(None, ids)
        self.assertEqual(len(ids), len(set(ids)), "operationId values are unique")
        # Examples live in operations only, where each one is replayed.
        self.assertNotIn('"x-request"', json.dumps(doc.get("components", {})))

    def test_every_example_is_what_the_server_answers(self):
        for case in ex.cases(self.doc):
            with self.subTest(example=case.label()):
                self.assertEqual(ex.check(self.doc, case), [])


if __name__ == "__main__":
    unittest.main()
