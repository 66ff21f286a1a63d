// Command-line documentation: the server's own command line and environment, and shell
// recipes (curl against the API of the server this page came from) for the common
// tasks. The routes used are those of the API documentation.
import { el } from '../dom.js';
import { code, docsLayout, list, p } from './docs.js';

export const key = 'cli-docs';
export const title = 'CLI Documentation';

const ENVIRONMENT = [
  ['PORT', 'HTTPS port, on every interface (default 8443)'],
  ['DB_PATH', 'the SQLite database file (default /opt/tellovarix/data/tellovarix.db; the package sets /var/lib/tellovarix/tellovarix.db)'],
  ['SSL_CERT', 'PEM certificate, optionally followed by its chain'],
  ['SSL_KEY', 'PEM private key matching the certificate'],
  ['ASTERISK_HOST', 'Asterisk manager (AMI) host (default 127.0.0.1)'],
  ['ASTERISK_PORT', 'AMI port (default 5038)'],
  ['ASTERISK_USER', 'AMI user name (default tellovaami)'],
  ['ASTERISK_PASS', 'AMI secret; while empty, no AMI link is made'],
  ['JWT_SECRET', 'token signing key; while empty, a random key per run (everyone signs in again after a restart)'],
  ['ADMIN_PASSWORD', 'password of the `admin` account made on the first start; empty: a random one, written to `initial-admin-password` beside the database'],
  ['LOG_LEVEL', 'accepted and carried (debug, info, warn, error)'],
  ['BACKUP_DIR', 'folder of backup archives; empty: `backups` beside the database file'],
  ['RECORDINGS_DIR', 'Asterisk\'s recordings, packed into a backup when asked (default /var/spool/asterisk/monitor)'],
  ['ASTERISK_LOG_DIR', 'folder of Asterisk\'s log (default /var/log/asterisk); the setting `asterisk.log_file` names the file'],
];

function sections(origin) {
  const api = (path) => `'${origin}${path}'`;
  const auth = '-H "Authorization: Bearer $TOKEN"';
  const jsonBody = "-H 'Content-Type: application/json'";
  return [
    {
      key: 'installation', label: 'Installation', icon: 'download', heading: 'CLI Installation & Setup',
      render: () => [
        p('The server is one program, `tellovarix`, set up entirely by environment variables; it has no configuration file. The Debian package installs it as the service `tellovarix`, with its settings in `/etc/tellovarix/tellovarix.env`.'),
        el('h3', {}, 'Installation'),
        code('bash', 'apt install ./tellovarix_<version>_amd64.deb\neditor /etc/tellovarix/tellovarix.env     # ASTERISK_PASS, JWT_SECRET, ADMIN_PASSWORD, ...\nsystemctl enable --now tellovarix\njournalctl -u tellovarix                   # the start lines'),
        el('h3', {}, 'Command Line'),
        code('bash', 'tellovarix              # run the server\ntellovarix -version     # print the version\ntellovarix -help        # print the options and the environment variables'),
        el('h3', {}, 'Environment Variables'),
        list(ENVIRONMENT),
        el('h3', {}, 'Authentication'),
        p('The recipes in the other sections use the API with a token in `$TOKEN`. Sign in once per shell (the token lasts 24 hours):'),
        code('bash', `read -rs PASSWORD\nTOKEN=$(curl -sS -X POST ${api('/api/auth/login')} ${jsonBody} \\\n  -d "{\\"username\\":\\"admin\\",\\"password\\":\\"$PASSWORD\\"}" | sed -n 's/.*"token":"\\([^"]*\\)".*/\\1/p')`),
        p('Add `--cacert /etc/tellovarix/tellovarix.crt` (or `-k` while trying things out) when the server uses its self-signed certificate.'),
      ],
    },
    {
      key: 'extensions', label: 'Extensions', icon: 'users', heading: 'Extensions Management',
      render: () => [
        p('Extensions are the exchange\'s phones. Asterisk reads them from the database as they are saved: no reload is needed.'),
        el('h3', {}, 'List'),
        code('bash', `curl -sS ${api('/api/extensions/')} ${auth}`),
        el('h3', {}, 'Add'),
        p('Without `secret` the server generates one; `context` defaults to `default`.'),
        code('bash', `curl -sS -X POST ${api('/api/extensions/')} ${auth} ${jsonBody} \\\n  -d '{"extension":"101","name":"Front desk"}'`),
        el('h3', {}, 'Change, Disable, Delete'),
        code('bash', `curl -sS -X PUT ${api('/api/extensions/1')} ${auth} ${jsonBody} -d '{"name":"Reception","is_active":false}'\ncurl -sS -X DELETE ${api('/api/extensions/1')} ${auth}`),
        el('h3', {}, 'Registration State'),
        code('bash', `curl -sS ${api('/api/extensions/status')} ${auth}     # every endpoint\ncurl -sS ${api('/api/extensions/1/status')} ${auth}   # one extension, by id`),
      ],
    },
    {
      key: 'trunks', label: 'Trunks', icon: 'network-wired', heading: 'Trunk Management',
      render: () => [
        p('A trunk connects the exchange to a provider. Its registration is Asterisk\'s outbound registration named after the trunk.'),
        el('h3', {}, 'List and Registration State'),
        code('bash', `curl -sS ${api('/api/trunks/')} ${auth}\ncurl -sS ${api('/api/trunks/status')} ${auth}`),
        el('h3', {}, 'Add'),
        code('bash', `curl -sS -X POST ${api('/api/trunks/')} ${auth} ${jsonBody} \\\n  -d '{"name":"provider","host":"sip.example.net","username":"acct","secret":"s3cret","context":"from-trunk"}'`),
        el('h3', {}, 'Change, Disable, Delete'),
        code('bash', `curl -sS -X PUT ${api('/api/trunks/1')} ${auth} ${jsonBody} -d '{"disabled":true}'\ncurl -sS -X DELETE ${api('/api/trunks/1')} ${auth}`),
      ],
    },
    {
      key: 'calls', label: 'Calls', icon: 'phone', heading: 'Call Management',
      render: () => [
        el('h3', {}, 'Active Calls'),
        code('bash', `curl -sS ${api('/api/calls/active')} ${auth}`),
        el('h3', {}, 'Place and End a Call'),
        p('Originate rings the extension first and then dials the destination; hang up by the channel\'s `uniqueid` from the active calls.'),
        code('bash', `curl -sS -X POST ${api('/api/calls/originate')} ${auth} ${jsonBody} -d '{"extension":"101","destination":"600"}'\ncurl -sS -X POST ${api('/api/calls/1797315090.7/hangup')} ${auth}`),
        el('h3', {}, 'Call History'),
        code('bash', `curl -sS ${api('/api/call-logs/?limit=100&offset=0')} ${auth}\ncurl -sS ${api('/api/call-logs/stats')} ${auth}`),
        el('h3', {}, 'Live Events'),
        code('bash', `curl -sSN ${api('/api/events')} ${auth}`),
      ],
    },
    {
      key: 'system', label: 'System', icon: 'server', heading: 'System Management',
      render: () => [
        el('h3', {}, 'Service'),
        code('bash', 'systemctl status tellovarix\nsystemctl restart tellovarix\njournalctl -u tellovarix -f     # the log and the request log'),
        el('h3', {}, 'Health and Figures'),
        code('bash', `curl -sS ${api('/health')}\ncurl -sS ${api('/api/system/stats')} ${auth}\ncurl -sS ${api('/api/system/version')} ${auth}\ncurl -sS ${api('/api/system/asterisk/status')} ${auth}`),
        el('h3', {}, 'Settings and Logs'),
        p('Log types: `application` (the server\'s log), `error` (its warnings and errors), `system` (the request log), `asterisk` (the end of Asterisk\'s log file); at most 1000 lines.'),
        code('bash', `curl -sS ${api('/api/system/settings')} ${auth}\ncurl -sS -X PUT ${api('/api/system/settings')} ${auth} ${jsonBody} -d '{"call_records.retention_days":365}'\ncurl -sS ${api('/api/system/logs?type=error&lines=100')} ${auth}\ncurl -sS -OJ ${api('/api/system/logs/download?type=asterisk')} ${auth}`),
        el('h3', {}, 'Accounts'),
        code('bash', `curl -sS -X PUT ${api('/api/auth/password')} ${auth} ${jsonBody} \\\n  -d '{"current_password":"old-password","new_password":"a-new-password-42"}'\ncurl -sS ${api('/api/users/')} ${auth}\ncurl -sS ${api('/api/audit/?limit=50')} ${auth}`),
      ],
    },
    {
      key: 'backup', label: 'Backup', icon: 'download', heading: 'Backup & Restore',
      render: () => [
        p('A backup is one `.tar.gz` in the server\'s backup folder: a consistent snapshot of the database taken while the exchange keeps working, a manifest with the checksum of every member and, when asked, the call recordings and the server\'s logs.'),
        el('h3', {}, 'Create and List'),
        code('bash', `curl -sS -X POST ${api('/api/system/backup')} ${auth} ${jsonBody} -d '{"include_recordings":false,"include_logs":true}'\ncurl -sS ${api('/api/system/backups')} ${auth}`),
        el('h3', {}, 'Download and Delete'),
        code('bash', `curl -sS -OJ ${api('/api/system/backups/NAME.tar.gz/download')} ${auth}\ncurl -sS -X DELETE ${api('/api/system/backups/NAME.tar.gz')} ${auth}`),
        el('h3', {}, 'Restore'),
        p('The server checks the archive, saves the current data as a new backup first, then replaces the data in one step; the answer names that safety backup.'),
        code('bash', `curl -sS -X POST ${api('/api/system/backups/NAME.tar.gz/restore')} ${auth}`),
        el('h3', {}, 'Without the Server'),
        p('SQLite\'s online backup copies the database consistently from a shell, even while the server runs:'),
        code('bash', 'sqlite3 /var/lib/tellovarix/tellovarix.db ".backup /root/tellovarix-$(date +%F).db"'),
      ],
    },
  ];
}

export function load(app, container) {
  docsLayout(container, sections(window.location.origin), 'cli-section-content');
}
