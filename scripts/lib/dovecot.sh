# shellcheck shell=sh
# Starts a private Dovecot for the demo and the benchmarks: IMAPS only, on
# 127.0.0.1 and a free port, with a certificate for localhost from a
# throw-away CA, one user with a plain password and maildirs under DIR.
# POSIX sh; source it, then call
#
#   dovecot_start DIR USER PASSWORD [MAILBOX...]
#
# DIR (absolute) is created; the unprivileged mail user must be able to
# reach it, so its parents must be world-searchable. Each MAILBOX (Drafts,
# Sent, Trash, Archive, Junk) is a subscribed folder whose special use is
# its name; Dovecot creates it when it is first opened. Sets:
#   DOVECOT_PORT   the IMAPS port
#   DOVECOT_PID    the master process: kill it when done
#   DOVECOT_CA     the CA certificate the clients must trust
#   DOVECOT_CERT, DOVECOT_KEY  the server's certificate and key (PEM), for
#                  other local servers
#   DOVECOT_MAIL   the folder holding each user's maildir (DOVECOT_MAIL/USER)
#   DOVECOT_CONF   the configuration, as used by doveadm() below

dovecot_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# doveadm for the instance started last.
doveadm() { command doveadm -c "$DOVECOT_CONF" "$@"; }

dovecot_start() {
  _dv_dir=$1
  _dv_user=$2
  _dv_password=$3
  shift 3
  mkdir -p "$_dv_dir/run" "$_dv_dir/state" "$_dv_dir/mail" "$_dv_dir/home" "$_dv_dir/pki"
  chmod 755 "$_dv_dir"

  # A CA and a certificate for localhost, made fresh for each run.
  _dv_pki=$_dv_dir/pki
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$_dv_pki/ca.key" -out "$_dv_pki/ca.pem" -subj "/CN=vornel test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    >/dev/null 2>&1
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$_dv_pki/server.key" -out "$_dv_pki/server.csr" -subj "/CN=localhost" \
    >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' \
    >"$_dv_pki/ext.cnf"
  openssl x509 -req -in "$_dv_pki/server.csr" -CA "$_dv_pki/ca.pem" -CAkey "$_dv_pki/ca.key" \
    -CAcreateserial -days 2 -extfile "$_dv_pki/ext.cnf" -out "$_dv_pki/server.pem" \
    >/dev/null 2>&1
  # Dovecot reads the key after dropping privileges.
  chmod 644 "$_dv_pki/ca.pem" "$_dv_pki/server.pem" "$_dv_pki/server.key"
  DOVECOT_CA=$_dv_pki/ca.pem
  DOVECOT_CERT=$_dv_pki/server.pem
  DOVECOT_KEY=$_dv_pki/server.key

  _dv_boxes=
  for _dv_box in "$@"; do
    _dv_boxes="$_dv_boxes  mailbox $_dv_box {
    special_use = \\$_dv_box
    auto = subscribe
  }
"
  done

  DOVECOT_PORT=$(dovecot_free_port)
  DOVECOT_MAIL=$_dv_dir/mail
  DOVECOT_CONF=$_dv_dir/dovecot.conf
  cat >"$DOVECOT_CONF" <<CONF
protocols = imap
listen = 127.0.0.1
base_dir = $_dv_dir/run
state_dir = $_dv_dir/state
instance_name = vb$$
log_path = $_dv_dir/dovecot.log
ssl = required
ssl_cert = <$DOVECOT_CERT
ssl_key = <$DOVECOT_KEY
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login
mail_location = maildir:$DOVECOT_MAIL/%u
mail_uid = nobody
mail_gid = nogroup
first_valid_uid = 1
first_valid_gid = 1
default_internal_user = dovecot
default_login_user = dovenull
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $_dv_dir/passwd
}
userdb {
  driver = static
  args = allow_all_users=yes uid=nobody gid=nogroup home=$_dv_dir/home/%u
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $DOVECOT_PORT
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = 0
  }
  inet_listener pop3s {
    port = 0
  }
}
service submission-login {
  inet_listener submission {
    port = 0
  }
}
namespace inbox {
  inbox = yes
  separator = /
$_dv_boxes}
CONF
  printf '%s:{PLAIN}%s::::::\n' "$_dv_user" "$_dv_password" >"$_dv_dir/passwd"
  chmod 644 "$_dv_dir/passwd"
  chown nobody:nogroup "$DOVECOT_MAIL" "$_dv_dir/home"

  dovecot -F -c "$DOVECOT_CONF" >"$_dv_dir/master.log" 2>&1 &
  DOVECOT_PID=$!
  _dv_tries=0
  until [ -f "$_dv_dir/run/master.pid" ] &&
    /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $DOVECOT_PORT), 1)" 2>/dev/null; do
    _dv_tries=$((_dv_tries + 1))
    if [ "$_dv_tries" -gt 200 ]; then
      echo "dovecot did not start" >&2
      cat "$_dv_dir/master.log" "$_dv_dir/dovecot.log" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}
