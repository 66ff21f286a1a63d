"""The examples of docs/openapi.json, replayed against the real binary.

Every example of an operation's answer carries the request that produces it, as the
extension `x-request` of the Example Object:

    "x-request": {
      "path": "/api/extensions/1",          default: the operation's path (no {params} left)
      "query": "limit=2",                    optional
      "body": {...} or "raw text",           optional; sent as given
      "token": false,                        default: true when the operation is guarded
      "headers": {"Authorization": "..."},   optional, sent as given
      "ami": true,                           default: false; true runs the scripted Asterisk
      "before": [{"method": "POST", "path": "...", "body": {...}}]
                                             requests made first; each must succeed (2xx)
      "login": {"username": "...", "password": "..."}
                                             after those, sign in as this user instead of admin
    }

Each example runs on a fresh server (its own database), so ids start at 1 and nothing
depends on the order of the document. The answer must have the response's status code,
a JSON body whose keys come in the example's order with the example's values, and fit the
response's schema. Keys named in the example's `x-volatile` list (a token, a time) only
need a value of the same JSON type. An answer of another media type (CSV) must equal the
example's text.

    python3 openapi_examples.py --fill   writes the answer into every example that has no
                                         `value` yet (existing values are never changed)
"""
import json
import os
import re
import sys

import harness

DOC_PATH = os.path.join(harness.ROOT, "docs", "openapi.json")
METHODS = ("get", "put", "post", "delete", "patch", "head", "options")
SCRIPTED_CHANNEL = ("Channel=PJSIP/101-00000001,CallerIDNum=101,CallerIDName=Desk,Exten=102,"
                    "Uniqueid=1797315090.7,Linkedid=1797315090.7,Duration=00:01:05,"
                    "Application=Dial,ChannelStateDesc=Up")


def load(path=DOC_PATH):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def resolve(doc, node):
    while isinstance(node, dict) and "$ref" in node:
        ref = node["$ref"]
        if not ref.startswith("#/"):
            raise ValueError(f"only local references are used: {ref}")
        target = doc
        for part in ref[2:].split("/"):
            target = target[part.replace("~1", "/").replace("~0", "~")]
        node = target
    return node


class Case:
    def __init__(self, path, method, code, name, example, schema, operation, media_type):
        self.path, self.method, self.code, self.name = path, method.upper(), code, name
        self.media_type = media_type
        self.example, self.schema, self.operation = example, schema, operation
        self.request = example.get("x-request", {})

    def label(self):
        return f"{self.method} {self.path} {self.code} example '{self.name}'"


def cases(doc):
    for path, item in doc["paths"].items():
        for method in METHODS:
            operation = item.get(method)
            if operation is None:
                continue
            for code, response in operation.get("responses", {}).items():
                response = resolve(doc, response)
                for media_type, media in response.get("content", {}).items():
                    for name, example in media.get("examples", {}).items():
                        yield Case(path, method, code, name, resolve(doc, example),
                                   media.get("schema"), operation, media_type)


def guarded(doc, operation):
    return bool(operation.get("security", doc.get("security", [])))


def json_type(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, int):
        return "integer"
    if isinstance(v, float):
        return "number"
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return "array"
    return "object"


def differences(expected, actual, volatile, where="$"):
    """What differs between the example's value and the answer, as readable lines."""
    out = []
    if json_type(expected) != json_type(actual):
        return [f"{where}: expected {json_type(expected)} {expected!r}, got {json_type(actual)} {actual!r}"]
    if isinstance(expected, dict):
        if list(expected) != list(actual):
            out.append(f"{where}: keys {list(expected)} expected, got {list(actual)}")
        for key in expected:
            if key in actual:
                if key in volatile:
                    if json_type(expected[key]) != json_type(actual[key]):
                        out.append(f"{where}.{key}: a {json_type(expected[key])} expected, "
                                   f"got {actual[key]!r}")
                else:
                    out += differences(expected[key], actual[key], volatile, f"{where}.{key}")
    elif isinstance(expected, list):
        if len(expected) != len(actual):
            out.append(f"{where}: {len(expected)} items expected, got {len(actual)}")
        for i, (e, a) in enumerate(zip(expected, actual)):
            out += differences(e, a, volatile, f"{where}[{i}]")
    elif expected != actual:
        out.append(f"{where}: expected {expected!r}, got {actual!r}")
    return out


def schema_errors(doc, schema, value, where="$"):
    """The few JSON Schema words the description uses: $ref, type, enum, const,
    properties, required, additionalProperties, items, oneOf."""
    if schema is None:
        return []
    schema = resolve(doc, schema)
    if "oneOf" in schema:
        matching = [s for s in schema["oneOf"] if not schema_errors(doc, s, value, where)]
        return [] if len(matching) == 1 else [f"{where}: {value!r} fits {len(matching)} of oneOf"]
    kinds = schema.get("type")
    if kinds is not None:
        kinds = [kinds] if isinstance(kinds, str) else kinds
        kind = json_type(value)
        if kind not in kinds and not (kind == "integer" and "number" in kinds):
            return [f"{where}: {kind} {value!r} is not {kinds}"]
    if "const" in schema and value != schema["const"]:
        return [f"{where}: {value!r} is not {schema['const']!r}"]
    if "enum" in schema and value not in schema["enum"]:
        return [f"{where}: {value!r} is not one of {schema['enum']}"]
    out = []
    if isinstance(value, dict):
        props = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                out.append(f"{where}: required key {key!r} missing")
        for key, v in value.items():
            if key in props:
                out += schema_errors(doc, props[key], v, f"{where}.{key}")
            elif schema.get("additionalProperties") is False:
                out.append(f"{where}: key {key!r} is not described")
            elif isinstance(schema.get("additionalProperties"), dict):
                out += schema_errors(doc, schema["additionalProperties"], v, f"{where}.{key}")
    if isinstance(value, list) and "items" in schema:
        for i, v in enumerate(value):
            out += schema_errors(doc, schema["items"], v, f"{where}[{i}]")
    return out


class Peer:
    """The scripted Asterisk (tests/ami_peer) with one live call and endpoints 101, 102."""

    def __init__(self):
        import subprocess
        path = harness.ami_peer_binary()
        if not os.path.exists(path):
            raise RuntimeError(f"ami_peer not built at {path}")
        self.proc = subprocess.Popen([path, "--port", "0", "--channel", SCRIPTED_CHANNEL],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        match = re.match(r"ami_peer listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"ami_peer did not start: {line!r}")
        self.env = {"ASTERISK_HOST": "127.0.0.1", "ASTERISK_PORT": match.group(1),
                    "ASTERISK_USER": "tellovaami", "ASTERISK_PASS": "tellova-secret-5038"}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()


def wait_for_link(srv, token):
    import time
    deadline = time.time() + 10
    while time.time() < deadline:
        status, _, _ = srv.request("GET", "/api/system/asterisk/status", token=token)
        if status == 200:
            return
        time.sleep(0.05)
    raise RuntimeError("the AMI link to the scripted Asterisk did not come up")


def run(doc, case):
    """Makes the example's request on a fresh server; returns (status, content type, body)."""
    req = case.request
    peer = Peer() if req.get("ami") else None
    try:
        with harness.Server(env=peer.env if peer else None, cert_kind="ec") as srv:
            token = srv.login()
            if peer:
                wait_for_link(srv, token)
            for step in req.get("before", []):
                status, _, body = srv.request(step["method"], step["path"], body=step.get("body"),
                                              token=token)
                if not 200 <= status < 300:
                    raise AssertionError(f"{case.label()}: step {step} answered {status} {body!r}")
            if req.get("login"):
                token = srv.login(req["login"]["username"], req["login"]["password"])
            path = req.get("path", case.path)
            if "{" in path:
                raise AssertionError(f"{case.label()}: x-request.path must name a real path")
            if req.get("query"):
                path += "?" + req["query"]
            use_token = req.get("token", guarded(doc, case.operation))
            body = req.get("body")
            headers = dict(req.get("headers", {}))
            if isinstance(body, str):
                body = body.encode()
            status, answer_headers, answer = srv.request(
                case.method, path, body=body, headers=headers, token=token if use_token else None)
            return status, answer_headers.get("content-type", ""), answer
    finally:
        if peer:
            peer.stop()


def check(doc, case):
    """Lines that say how the server's answer differs from the example; empty when equal."""
    status, content_type, body = run(doc, case)
    problems = []
    if str(status) != case.code:
        problems.append(f"status {status}, described {case.code}")
    if case.media_type != "application/json":
        # Text answers (a CSV file) are compared whole.
        if content_type.split(";")[0] != case.media_type:
            problems.append(f"Content-Type {content_type!r}, described {case.media_type}")
        if body.decode("utf-8", "replace") != case.example.get("value"):
            problems.append(f"body {body[:300]!r} differs from the example")
        return problems
    if content_type != "application/json; charset=utf-8":
        problems.append(f"Content-Type {content_type!r}")
    try:
        answer = json.loads(body)
    except ValueError:
        return problems + [f"body is not JSON: {body[:200]!r}"]
    if "value" not in case.example:
        return problems + ["the example has no value (fill it with openapi_examples.py --fill)"]
    problems += differences(case.example["value"], answer, set(case.example.get("x-volatile", [])))
    problems += ["schema: " + e for e in schema_errors(doc, case.schema, answer)]
    return problems


def fill():
    doc = load()
    filled = 0
    for case in cases(doc):
        if "value" in case.example:
            continue
        status, _, body = run(doc, case)
        if str(status) != case.code:
            print(f"{case.label()}: answered {status} {body[:200]!r}; not filled")
            continue
        # Keep the value where a reader looks for it: before the extensions.
        example = dict(case.example)
        case.example.clear()
        case.example.update({k: v for k, v in example.items() if not k.startswith("x-")})
        case.example["value"] = (json.loads(body) if case.media_type == "application/json"
                                 else body.decode("utf-8"))
        case.example.update({k: v for k, v in example.items() if k.startswith("x-")})
        filled += 1
        print(f"filled {case.label()}")
    with open(DOC_PATH, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print(f"{filled} example(s) filled; read them before committing")


if __name__ == "__main__":
    if sys.argv[1:] == ["--fill"]:
        fill()
    else:
        sys.exit(__doc__)
