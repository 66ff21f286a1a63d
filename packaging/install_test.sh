#!/usr/bin/env bash
# Installs the package into a throw-away copy of this machine's root and uses it the way
# an operator would: install, edit the settings, first start (certificate helper, then
# the server as the tellovarix user), sign in, stop, reinstall, remove, purge.
# The copy is an overlay over / in a private mount namespace: every write lands in a
# temporary folder that is deleted afterwards, so the machine itself is never changed.
# systemd is not needed (nor usually running here): the steps of the unit are replayed
# by hand, with the unit's own ExecStartPre and ExecStart lines.
# Usage: install_test.sh PACKAGE.deb      Exit 77: this machine cannot host the test.
set -euo pipefail

deb=$(readlink -f "$1")
if [ "$(id -u)" -ne 0 ]; then
  echo "install test needs root (for the overlay and chroot)"
  exit 77
fi
work=$(mktemp -d /tmp/tellovarix-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper" "$work/work" "$work/root"
if ! unshare -m sh -c "mount -t overlay overlay -o lowerdir=/,upperdir=$work/upper,workdir=$work/work $work/root" 2>"$work/err"; then
  echo "install test: this machine cannot mount an overlay ($(cat "$work/err"))"
  exit 77
fi
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

unshare -m --propagation private bash -s "$work" "$deb" "$port" <<'INNER'
set -euo pipefail
work=$1 deb=$2 port=$3 root=$1/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/run"
cp "$deb" "$root/tmp/tellovarix.deb"
# The manual-page index update is the slowest step of an install and tests nothing here.
rm -f "$root/var/lib/man-db/auto-update"
in_root() { chroot "$root" "$@"; }
fail() { echo "FAIL  $*"; exit 1; }
ok() { echo "ok    $*"; }
mode_of() { in_root stat -c '%a %U:%G' "$1"; }

# A leftover user from an earlier run of the real machine would hide the creation.
in_root getent passwd tellovarix >/dev/null && fail "the machine already has a tellovarix user"

in_root dpkg --force-unsafe-io -i /tmp/tellovarix.deb >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
grep -q "systemctl enable --now tellovarix" "$work/install.log" || fail "first install names the start command"
ok "dpkg -i installs"
in_root getent passwd tellovarix | grep -q ':/var/lib/tellovarix:/usr/sbin/nologin$' \
  || fail "system user tellovarix ($(in_root getent passwd tellovarix))"
uid=$(in_root id -u tellovarix)
[ "$uid" -lt 1000 ] || fail "tellovarix is a system user (uid $uid)"
ok "system user tellovarix (uid $uid, home /var/lib/tellovarix, no shell)"
[ "$(mode_of /var/lib/tellovarix)" = "750 tellovarix:tellovarix" ] || fail "/var/lib/tellovarix: $(mode_of /var/lib/tellovarix)"
[ "$(mode_of /etc/tellovarix)" = "750 root:tellovarix" ] || fail "/etc/tellovarix: $(mode_of /etc/tellovarix)"
[ "$(mode_of /etc/tellovarix/tellovarix.env)" = "640 root:tellovarix" ] || fail "env file: $(mode_of /etc/tellovarix/tellovarix.env)"
ok "state 0750 tellovarix, settings 0640 root:tellovarix"

# The operator's edit: another port, and a signing key.
sed -i "s/^#PORT=8443$/PORT=$port/; s/^#JWT_SECRET=$/JWT_SECRET=install-test-signing-key/" "$root/etc/tellovarix/tellovarix.env"
grep -q "^PORT=$port$" "$root/etc/tellovarix/tellovarix.env" || fail "settings file edit"

# What systemd does on start: the environment file, ExecStartPre as root, ExecStart as
# the user. The lines are read from the installed unit, so they are the real ones.
unit=$root/lib/systemd/system/tellovarix.service
pre=$(sed -n 's/^ExecStartPre=+//p' "$unit")
start=$(sed -n 's/^ExecStart=//p' "$unit")
envs=()
while IFS= read -r line; do envs+=("$line"); done < <(grep -E '^[A-Z_]+=' "$root/etc/tellovarix/tellovarix.env")
in_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${envs[@]}" $pre 2>"$work/cert.log" || { cat "$work/cert.log"; fail "certificate helper"; }
grep -q "wrote a self-signed certificate" "$work/cert.log" || fail "the helper says what it wrote"
[ "$(mode_of /etc/tellovarix/tellovarix.key)" = "640 root:tellovarix" ] || fail "key: $(mode_of /etc/tellovarix/tellovarix.key)"
in_root openssl x509 -in /etc/tellovarix/tellovarix.crt -noout -ext subjectAltName | grep -q "IP Address:127.0.0.1" \
  || fail "certificate names 127.0.0.1"
ok "first start writes a self-signed certificate: $(cat "$work/cert.log")"
in_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${envs[@]}" $pre || fail "second start keeps the certificate"
mv "$root/etc/tellovarix/tellovarix.crt" "$work/crt"
if in_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${envs[@]}" $pre 2>"$work/cert.log"; then fail "a lone key is refused"; fi
grep -q "SSL_CERT.*SSL_KEY" "$work/cert.log" || fail "the refusal names SSL_CERT and SSL_KEY: $(cat "$work/cert.log")"
mv "$work/crt" "$root/etc/tellovarix/tellovarix.crt"
ok "a lone key is refused: $(cat "$work/cert.log")"

chroot --userspec=tellovarix:tellovarix "$root" env -i "${envs[@]}" $start >"$work/server.out" 2>"$work/server.err" &
server=$!
for _ in $(seq 100); do
  curl -sk --max-time 2 "https://127.0.0.1:$port/health" >"$work/health" 2>/dev/null && break
  sleep 0.1
done
grep -q . "$work/health" || { cat "$work/server.err"; fail "server answers /health"; }
ok "server runs as tellovarix and answers /health: $(cat "$work/health")"
[ "$(mode_of /var/lib/tellovarix/initial-admin-password)" = "600 tellovarix:tellovarix" ] \
  || fail "initial-admin-password: $(mode_of /var/lib/tellovarix/initial-admin-password)"
password=$(cat "$root/var/lib/tellovarix/initial-admin-password")
body=$(/usr/bin/python3 -c 'import json,sys; print(json.dumps({"username":"admin","password":sys.argv[1]}))' "$password")
code=$(curl -sk -o /dev/null -w '%{http_code}' -X POST -d "$body" "https://127.0.0.1:$port/api/auth/login")
[ "$code" = 200 ] || fail "login with the initial admin password ($code)"
ok "admin signs in with /var/lib/tellovarix/initial-admin-password"
kill -TERM "$server"
status=0; wait "$server" || status=$?
[ "$status" = 0 ] || fail "SIGTERM ends with status 0 (got $status)"
grep -q "Starting Tellovarix" "$work/server.err" || fail "start line on standard error"
ok "SIGTERM ends the server with status 0"

in_root dpkg --force-unsafe-io -i /tmp/tellovarix.deb >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "reinstall"; }
grep -q "^PORT=$port$" "$root/etc/tellovarix/tellovarix.env" || fail "reinstall keeps the edited settings"
ok "reinstall keeps the edited settings file"

in_root dpkg --force-unsafe-io -r tellovarix >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
[ ! -e "$root/usr/bin/tellovarix" ] || fail "remove deletes the binary"
[ -s "$root/var/lib/tellovarix/tellovarix.db" ] || fail "remove keeps the database"
[ -e "$root/etc/tellovarix/tellovarix.env" ] || fail "remove keeps the settings"
in_root getent passwd tellovarix >/dev/null || fail "remove keeps the user"
ok "dpkg -r keeps the database, the settings and the user"

in_root dpkg --force-unsafe-io -P tellovarix >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
[ ! -e "$root/var/lib/tellovarix" ] || fail "purge deletes /var/lib/tellovarix"
[ ! -e "$root/etc/tellovarix" ] || fail "purge deletes /etc/tellovarix ($(ls -A "$root/etc/tellovarix"))"
if in_root getent passwd tellovarix >/dev/null; then fail "purge deletes the user"; fi
if in_root getent group tellovarix >/dev/null; then fail "purge deletes the group"; fi
ok "dpkg -P deletes the state, the settings, the certificate, the user and the group"
INNER
