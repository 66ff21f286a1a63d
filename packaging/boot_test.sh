#!/usr/bin/env bash
# Runs the installed package under a real systemd: a throw-away overlay of this machine's
# root, with the package installed and the settings edited, is booted by systemd-nspawn
# (private network) straight into a probe unit. The probe starts tellovarix.service with
# systemctl, checks the sandbox on the running process, signs in, stops the service and
# records what systemd and the journal saw; the container then powers off and the
# results are checked here.
# Usage: boot_test.sh PACKAGE.deb      Exit 77: this machine cannot host the test.
set -euo pipefail

deb=$(readlink -f "$1")
if [ "$(id -u)" -ne 0 ] || ! command -v systemd-nspawn >/dev/null; then
  echo "boot test needs root and systemd-nspawn (package systemd-container)"
  exit 77
fi
work=$(mktemp -d /tmp/tellovarix-boot.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper" "$work/work" "$work/root"

status=0
unshare -m --propagation private bash -s "$work" "$deb" <<'INNER' || status=$?
set -euo pipefail
work=$1 deb=$2 root=$1/root
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root" 2>"$work/err"; then
  echo "boot test: this machine cannot mount an overlay ($(cat "$work/err"))"
  exit 77
fi
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/tellovarix.deb"
rm -f "$root/var/lib/man-db/auto-update"
chroot "$root" dpkg --force-unsafe-io -i /tmp/tellovarix.deb >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; echo "FAIL  dpkg -i"; exit 1; }
umount "$root/proc"
umount -l "$root/dev"
# A machine id of its own, or nspawn refuses to share the journal set-up with the host.
systemd-id128 new >"$root/etc/machine-id"
sed -i 's/^#JWT_SECRET=$/JWT_SECRET=boot-test-signing-key/' "$root/etc/tellovarix/tellovarix.env"

cat >"$root/etc/systemd/system/tellovarix-probe.service" <<'UNIT'
[Unit]
Description=tellovarix package probe
After=basic.target
SuccessAction=poweroff-force
FailureAction=poweroff-force
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/tellovarix-probe
StandardOutput=file:/var/tmp/tellovarix-probe.out
StandardError=inherit
UNIT
mkdir -p "$root/usr/local/sbin"
cat >"$root/usr/local/sbin/tellovarix-probe" <<'PROBE'
#!/bin/sh
# Inside the container, as root: what an operator does after installing.
echo "start_rc=$(systemctl start tellovarix.service >/dev/null 2>&1; echo $?)"
health=""
for i in $(seq 300); do
  health=$(curl -sk --max-time 2 https://127.0.0.1:8443/health) && break
  sleep 0.2
done
echo "health=$health"
pid=$(systemctl show -P MainPID tellovarix.service)
echo "user=$(ps -o user= -p "$pid")"
grep -E '^(CapEff|CapBnd|CapAmb|NoNewPrivs|Seccomp):' "/proc/$pid/status" | tr -d '\t ' | sed 's/:/=/'
password=$(cat /var/lib/tellovarix/initial-admin-password)
echo "login=$(curl -sk -o /dev/null -w '%{http_code}' -X POST \
  -d "{\"username\":\"admin\",\"password\":\"$password\"}" https://127.0.0.1:8443/api/auth/login)"
echo "key=$(stat -c '%a %U:%G' /etc/tellovarix/tellovarix.key)"
echo "db=$(stat -c '%a %U:%G' /var/lib/tellovarix/tellovarix.db)"
systemctl stop tellovarix.service
echo "result=$(systemctl show -P Result tellovarix.service)"
echo "exit_status=$(systemctl show -P ExecMainStatus tellovarix.service)"
echo "exposure=$(systemd-analyze security tellovarix.service 2>/dev/null | tail -1)"
journalctl -u tellovarix.service -o cat --no-pager >/var/tmp/tellovarix-journal.txt 2>&1
echo "done=1"
PROBE
chmod 755 "$root/usr/local/sbin/tellovarix-probe"

timeout 600 systemd-nspawn --quiet --register=no --keep-unit --link-journal=no \
  --private-network -D "$root" -b -- systemd.unit=tellovarix-probe.service \
  >"$work/boot.log" 2>&1 </dev/null || true
INNER
[ "$status" = 0 ] || exit "$status"

out="$work/upper/var/tmp/tellovarix-probe.out"
journal="$work/upper/var/tmp/tellovarix-journal.txt"
if [ ! -s "$out" ]; then
  tail -40 "$work/boot.log"
  echo "FAIL  the probe left no results"
  exit 1
fi
echo "--- probe"; cat "$out"; echo "--- journal of tellovarix.service"; cat "$journal"; echo "---"
value() { sed -n "s/^$1=//p" "$out"; }
failed=0
expect() { # name expected-pattern what
  if value "$1" | grep -Eq "$2"; then echo "ok    $3"; else echo "FAIL  $3 ($1=$(value "$1"))"; failed=1; fi
}
expect start_rc '^0$' "systemctl start tellovarix succeeds"
expect health '"status":"healthy"' "the started service answers /health over HTTPS"
expect user '^tellovarix$' "the server runs as tellovarix"
expect CapEff '^0+$' "no effective capabilities"
expect CapBnd '^0+$' "empty capability bounding set"
expect NoNewPrivs '^1$' "no new privileges"
expect Seccomp '^2$' "system call filter active"
expect login '^200$' "admin signs in with the generated password"
expect key '^640 root:tellovarix$' "generated key root:tellovarix 0640"
expect db '^6[0-4]0 tellovarix:tellovarix$' "database owned by tellovarix, not world-readable"
expect result '^success$' "systemctl stop: result success"
expect exit_status '^0$' "SIGTERM from systemd ends with status 0"
expect exposure 'OK|SAFE|PERFECT' "systemd-analyze security on the running system: $(value exposure)"
for line in "tellovarix-cert: wrote a self-signed certificate" "Starting Tellovarix"; do
  if grep -q "$line" "$journal"; then echo "ok    journal has \"$line\""; else echo "FAIL  journal lacks \"$line\""; failed=1; fi
done
exit $failed
