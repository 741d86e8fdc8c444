#!/usr/bin/env bash
# Starts a demo POP3 server (Dovecot) with a mailbox of about forty varied messages, and prints
# how to reach it. Everything lives in one folder under /tmp; stopping removes it.
#
#   bash scripts/demo/serve.sh [--port P] [--tls-port PS] [--imap-port I] [--imaps-port IS]
#                              [--user U] [--password W] [--count N] [--spam K] [--dir D]
#   bash scripts/demo/serve.sh --stop D
#
# Defaults: 127.0.0.1 port 110 (needs root), user "demo", password "brisvel", the demo mailbox
# (with --count N: N uniform messages instead; with --spam K, every K-th message carries a spam
# filter's verdict). With --tls-port, the server also speaks TLS: implicit TLS on PS and STLS on
# P, with a certificate for localhost and 127.0.0.1 from a CA made here and now (D/tls/ca.pem).
# Nothing trusts that CA unless told to: give a client SSL_CERT_FILE=D/tls/ca.pem. With
# --imap-port (and --imaps-port, which needs --tls-port too) the same mailbox is also served over
# IMAP (STARTTLS on I when TLS is on, implicit TLS on IS), with Trash and Junk folders marked
# \Trash and \Junk. Exit status 2 means a port could not be used.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
port=110
tls_port=
imap_port=
imaps_port=
user=demo
password=brisvel
count=0
spam=0
dir=
stop=

while [ $# -gt 0 ]; do
    case $1 in
    --port) port=$2; shift 2 ;;
    --tls-port) tls_port=$2; shift 2 ;;
    --imap-port) imap_port=$2; shift 2 ;;
    --imaps-port) imaps_port=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --password) password=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --spam) spam=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --stop) stop=$2; shift 2 ;;
    *) echo "serve.sh: unknown argument $1" >&2; exit 1 ;;
    esac
done

dovecot_bin=$(command -v dovecot || true)
[ -n "$dovecot_bin" ] || dovecot_bin=/usr/sbin/dovecot

stop_server() {
    local d=$1
    if [ -f "$d/dovecot.conf" ] && [ -f "$d/run/master.pid" ]; then
        local pid
        pid=$(cat "$d/run/master.pid")
        "$dovecot_bin" -c "$d/dovecot.conf" stop >/dev/null 2>&1 || true
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = Z ] && break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    case $d in
    /tmp/brisvel-*) rm -rf "$d" ;;
    *) echo "serve.sh: left $d in place (not a demo folder under /tmp)" >&2 ;;
    esac
}

if [ -n "$stop" ]; then
    stop_server "$stop"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "serve.sh: Dovecot needs root to start (it switches to its own \"dovecot\" user)." >&2
    echo "Run as root, for example: sudo bash $0 $*" >&2
    exit 2
fi
if [ ! -x "$dovecot_bin" ] || [ ! -x /usr/lib/dovecot/pop3 ]; then
    echo "serve.sh: Dovecot's POP3 server is not installed; run: bash scripts/setup.sh" >&2
    exit 1
fi
if [ -n "$imaps_port" ] && { [ -z "$tls_port" ] || [ -z "$imap_port" ]; }; then
    echo "serve.sh: --imaps-port needs --tls-port and --imap-port" >&2
    exit 1
fi
if [ -n "$imap_port" ] && [ ! -x /usr/lib/dovecot/imap ]; then
    echo "serve.sh: Dovecot's IMAP server is not installed; run: bash scripts/setup.sh" >&2
    exit 1
fi
for p in $port $tls_port $imap_port $imaps_port; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
        echo "serve.sh: port $p on 127.0.0.1 is already taken by another server:" >&2
        ss -ltnp "sport = :$p" 2>/dev/null | tail -n +2 >&2 || true
        echo "Stop that server (for a system Dovecot: systemctl stop dovecot), or point Brisvel at it." >&2
        exit 2
    fi
done

if [ -z "$dir" ]; then
    dir=$(mktemp -d /tmp/brisvel-demo-XXXXXX)
else
    mkdir -p "$dir"
fi
chmod 755 "$dir"
mkdir -p "$dir/run" "$dir/state" "$dir/mail"
printf '%s:{PLAIN}%s\n' "$user" "$password" >"$dir/users"

ssl_settings="ssl = no"
tls_listener=
if [ -n "$tls_port" ]; then
    # A throw-away CA and a server certificate signed by it, for localhost and 127.0.0.1.
    tls=$dir/tls
    mkdir -p "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 30 \
        -subj "/CN=Brisvel demo CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout "$tls/server.key" -out "$tls/server.csr" \
        -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
        -days 30 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
    chmod 644 "$tls/server.key"
    ssl_settings="ssl = yes
ssl_cert = <$tls/server.pem
ssl_key = <$tls/server.key
ssl_min_protocol = TLSv1.2"
    tls_listener="  inet_listener pop3s {
    address = 127.0.0.1
    port = $tls_port
    ssl = yes
  }"
fi

protocols="pop3"
imap_settings=
if [ -n "$imap_port" ]; then
    protocols="pop3 imap"
    imaps_listener=
    if [ -n "$imaps_port" ]; then
        imaps_listener="  inet_listener imaps {
    address = 127.0.0.1
    port = $imaps_port
    ssl = yes
  }"
    fi
    imap_settings="service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $imap_port
  }
$imaps_listener
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Trash {
    special_use = \\Trash
    auto = create
  }
  mailbox Junk {
    special_use = \\Junk
    auto = create
  }
}"
fi

cat >"$dir/dovecot.conf" <<EOF
base_dir = $dir/run
state_dir = $dir/state
protocols = $protocols
listen = 127.0.0.1
$ssl_settings
disable_plaintext_auth = no
auth_mechanisms = plain
log_path = $dir/dovecot.log
mail_location = maildir:$dir/mail/%u
first_valid_uid = 1
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/users
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=$dir/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
$tls_listener
}
$imap_settings
service anvil {
  chroot =
}
EOF

if [ "$count" -gt 0 ]; then
    messages=$(python3 "$here/mailbox.py" "$dir/mail/$user" --count "$count" --spam "$spam")
else
    messages=$(python3 "$here/mailbox.py" "$dir/mail/$user" --spam "$spam")
fi
chown -R dovecot:dovecot "$dir/mail"

if ! "$dovecot_bin" -c "$dir/dovecot.conf" >"$dir/start.out" 2>&1; then
    output=$(cat "$dir/start.out")
    echo "$output" >&2
    rm -rf "$dir"
    if [[ $output == *"in use"* ]]; then
        exit 2
    fi
    echo "serve.sh: Dovecot did not start" >&2
    exit 1
fi

ready=
for _ in $(seq 1 200); do
    if exec 3<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null; then
        if read -r -t 2 greeting <&3 && [[ $greeting == +OK* ]]; then
            ready=1
        fi
        exec 3<&- 3>&-
        [ -n "$ready" ] && break
    fi
    sleep 0.05
done
if [ -z "$ready" ]; then
    echo "serve.sh: Dovecot did not answer on port $port; its log:" >&2
    cat "$dir/dovecot.log" >&2 || true
    stop_server "$dir"
    exit 1
fi

cat <<EOF
Demo mail server ready
  server:   127.0.0.1
  port:     $port${tls_port:+
  tls port: $tls_port (implicit TLS; STLS on port $port)
  ca:       $dir/tls/ca.pem}${imap_port:+
  imap:     port $imap_port${imaps_port:+, implicit TLS on $imaps_port (type imaps://127.0.0.1)}}
  user:     $user
  password: $password
  messages: $messages
  folder:   $dir
  stop:     bash scripts/demo/serve.sh --stop $dir
EOF
