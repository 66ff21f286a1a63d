#!/usr/bin/env python3
"""Builds the Debian package from a build tree and checks it before anyone installs it.

Usage: check_package.py BUILD_DIR [--keep DIR] [--install-test]

Checks: control fields and derived library dependencies (dpkg-deb -I), the file list
with owners and modes (dpkg-deb -c), a stripped binary, the settings file against the
README's configuration table, the examples against the documents, the unit
(systemd-analyze verify and security --offline), and lintian without errors. With
--install-test it also installs, runs, removes and purges the package in a throw-away
copy of this machine's root (install_test.sh).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)
    return ok


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def build_package(build_dir, out_dir):
    config = os.path.join(build_dir, "CPackConfig.cmake")
    r = run("cpack", "--config", config, "-B", out_dir)
    if r.returncode != 0:
        sys.exit("cpack failed:\n" + r.stdout + r.stderr)
    debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
    if len(debs) != 1:
        sys.exit(f"expected one .deb in {out_dir}, found {debs}")
    return os.path.join(out_dir, debs[0])


def readme_variables():
    """(name, default text) for each row of the README's configuration table."""
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    section = text.split("## Configuration", 1)[1]
    section = re.split(r"\n##", section, maxsplit=1)[0]
    rows = re.findall(r"^\| `([A-Z][A-Z0-9_]*)` \| ([^|]*) \|", section, re.M)
    return [(name, default.strip()) for name, default in rows]


def check_env_file(path):
    """Every README variable appears as NAME= (commented or set) with its default and a
    comment in the block of lines just above it."""
    lines = open(path, encoding="utf-8").read().split("\n")
    variables = readme_variables()
    check(len(variables) >= 11, f"README configuration table read ({len(variables)} variables)")
    for name, default in variables:
        index = next((i for i, l in enumerate(lines) if re.match(rf"^#?{name}=", l)), None)
        if not check(index is not None,
                     f"settings file lists {name} (add it to packaging/tellovarix.env)"):
            continue
        block = []
        i = index
        while i >= 0 and lines[i].strip():
            block.insert(0, lines[i])
            i -= 1
        block_text = "\n".join(block)
        check(any(l.startswith("# ") for l in block), f"{name} has a comment")
        literal = re.fullmatch(r"`([^`]*)`", default)
        if literal:
            shown = literal.group(1) in block_text
        else:  # "(empty)": the comment says so
            shown = "empty" in block_text
        check(shown, f"{name} shows its default {default}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--keep", help="leave the package in this folder")
    parser.add_argument("--install-test", action="store_true")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tellovarix-package.")
    try:
        out = args.keep or os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        deb = build_package(os.path.abspath(args.build_dir), out)
        print("package: " + deb)
        inspect(deb, work)
        if args.install_test:
            for script, what in (
                    ("install_test.sh", "install, first start, remove and purge in a throw-away root"),
                    ("boot_test.sh", "systemctl start and stop under systemd in a container")):
                r = subprocess.run([os.path.join(SOURCE, "packaging", script), deb])
                if r.returncode == 77:
                    print(f"SKIPPED {script} (see the line above)")
                else:
                    check(r.returncode == 0, what)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed:\n  " + "\n  ".join(failures))
        return 1
    print("package checks passed")
    return 0


def inspect(deb, work):
    info = run("dpkg-deb", "-I", deb).stdout
    print(info)
    field = lambda name: (re.search(rf"^ {name}: (.*)$", info, re.M) or [None, ""])[1]
    check(field("Package") == "tellovarix", "Package: tellovarix")
    arch = run("dpkg", "--print-architecture").stdout.strip()
    check(field("Architecture") == arch, f"Architecture: {arch}")
    depends = field("Depends")
    for lib in ("libc6", "libssl3", "libsqlite3-0", "libcrypt1", "libfmt9", "libstdc++6"):
        check(re.search(rf"\b{re.escape(lib)} \(>=", depends) is not None,
              f"Depends derives {lib} with a version")
    for tool in ("adduser", "openssl"):
        check(re.search(rf"(^|, ){tool}(,|$| )", depends) is not None, f"Depends names {tool}")
    control = os.path.join(work, "control")
    run("dpkg-deb", "-e", deb, control)
    check(open(os.path.join(control, "conffiles")).read().split() ==
          ["/etc/tellovarix/tellovarix.env"], "the settings file is the one conffile")

    listing = run("dpkg-deb", "-c", deb).stdout
    print(listing)
    entries = {}
    for line in listing.splitlines():
        parts = line.split()
        entries[parts[5].lstrip(".")] = (parts[0], parts[1])
    expected = {
        "/usr/bin/tellovarix": "-rwxr-xr-x",
        "/usr/libexec/tellovarix/tellovarix-cert": "-rwxr-xr-x",
        "/lib/systemd/system/tellovarix.service": "-rw-r--r--",
        "/etc/tellovarix/tellovarix.env": "-rw-r-----",
        "/usr/share/man/man1/tellovarix.1.gz": "-rw-r--r--",
        "/usr/share/doc/tellovarix/copyright": "-rw-r--r--",
        "/usr/share/lintian/overrides/tellovarix": "-rw-r--r--",
        "/usr/share/doc/tellovarix/changelog.gz": "-rw-r--r--",
        "/usr/share/doc/tellovarix/README.md": "-rw-r--r--",
        "/usr/share/doc/tellovarix/examples/low-port.conf": "-rw-r--r--",
        "/usr/share/doc/tellovarix/examples/shared-database.conf": "-rw-r--r--",
    }
    # Every block the documents mark as an example file ships under that name.
    doc_examples = []
    for doc in sorted(os.listdir(os.path.join(SOURCE, "docs"))):
        if doc.endswith(".md"):
            expected[f"/usr/share/doc/tellovarix/{doc}"] = "-rw-r--r--"
            text = open(os.path.join(SOURCE, "docs", doc), encoding="utf-8").read()
            for name in re.findall(r"^<!-- example: ([A-Za-z0-9_.-]+) -->$", text, re.M):
                expected[f"/usr/share/doc/tellovarix/examples/{name}"] = "-rw-r--r--"
                doc_examples.append(name)
    for path, mode in expected.items():
        got = entries.get(path)
        check(got == (mode, "root/root"), f"{path} {mode} root/root (got {got})")
    strays = [p for p in entries if not p.endswith("/") and p not in expected]
    check(not strays, f"no unexpected files (found {strays})")

    root = os.path.join(work, "root")
    run("dpkg-deb", "-x", deb, root)
    binary = os.path.join(root, "usr/bin/tellovarix")
    sections = run("readelf", "-S", "-W", binary).stdout
    check(".symtab" not in sections and ".debug_info" not in sections, "binary is stripped")
    version = run(binary, "-version")
    check(version.returncode == 0 and "1." in version.stdout, "packaged binary runs -version")
    check_env_file(os.path.join(root, "etc/tellovarix/tellovarix.env"))
    check(len(doc_examples) >= 2, f"the documents mark example files ({doc_examples})")
    for name in doc_examples:
        path = os.path.join(root, "usr/share/doc/tellovarix/examples", name)
        if os.path.exists(path):
            body = open(path, encoding="utf-8").read()
            found = any(body in open(os.path.join(SOURCE, "docs", d), encoding="utf-8").read()
                        for d in os.listdir(os.path.join(SOURCE, "docs")) if d.endswith(".md"))
            check(found and body.strip() != "", f"example {name} is verbatim from the documents")

    unit = os.path.join(root, "lib/systemd/system/tellovarix.service")
    # verify resolves the unit's dependencies and Documentation= inside the root: give it
    # this machine's units beside ours and the packaged manual page.
    units = os.path.join(root, "lib/systemd/system")
    shutil.copytree("/lib/systemd/system", units, symlinks=True, dirs_exist_ok=True)
    verify = run("systemd-analyze", "verify", f"--root={root}", unit,
                 env=dict(os.environ, MANPATH=os.path.join(root, "usr/share/man")))
    print(verify.stdout + verify.stderr)
    check(verify.returncode == 0 and verify.stderr.strip() == "",
          "systemd-analyze verify: no complaints")
    security = run("systemd-analyze", "security", "--offline=true", f"--root={root}", unit)
    tail = security.stdout.strip().splitlines()[-1:] or [security.stderr]
    print("\n".join(l for l in security.stdout.splitlines() if l.startswith("✗")))
    print(tail[0])
    level = re.search(r"exposure level for \S+: ([0-9.]+) (\w+)", tail[0])
    check(level is not None and level.group(2) in ("OK", "SAFE", "PERFECT"),
          f"exposure level OK or better ({tail[0].strip()})")

    lintian = run("lintian", "--fail-on", "error", "--display-level", ">=info", deb)
    print(lintian.stdout + lintian.stderr)
    check(lintian.returncode == 0, "lintian: no errors")


if __name__ == "__main__":
    sys.exit(main())
