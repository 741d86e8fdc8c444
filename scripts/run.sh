#!/usr/bin/env bash
# Builds Brisvel and opens it on a demo mailbox: a Dovecot POP3 server on 127.0.0.1 with about
# forty varied messages, over implicit TLS on port 995 and with STLS on port 110. The server's
# certificate comes from a CA made at start, which only the Brisvel started here trusts (through
# SSL_CERT_FILE), so the session it shows is a protected one. Brisvel starts in a fresh working
# directory whose Brisvel.ini already names that server and user; type the printed password and
# press Connect. When Brisvel exits, the server stops and its folder goes away.
#
# Against your own server instead: build as below and run build/app/brisvel in any directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Another build folder can be named for trying the script without touching build/.
build=${BRISVEL_BUILD_DIR:-build}

if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: the demo mailbox is a Dovecot server on ports 995, 110, 993 and 143, and only root can start it there." >&2
    echo "Run it as root: sudo bash scripts/run.sh" >&2
    echo "Or use Brisvel with a POP3 server of your own, without the demo:" >&2
    echo "  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build --target brisvel" >&2
    echo "  build/app/brisvel" >&2
    exit 1
fi

bash scripts/setup.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target brisvel

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display to open a window on (DISPLAY is not set)." >&2
    echo "Run it from a desktop session, or under a virtual one: xvfb-run -a bash scripts/run.sh" >&2
    exit 1
fi

server_dir=$(mktemp -d /tmp/brisvel-demo-XXXXXX)
work_dir=$(mktemp -d /tmp/brisvel-run-XXXXXX)
cleanup() {
    bash "$root/scripts/demo/serve.sh" --stop "$server_dir" >/dev/null 2>&1 || true
    rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

user=demo
set +e
details=$(bash scripts/demo/serve.sh --port 110 --tls-port 995 --imap-port 143 --imaps-port 993 --user "$user" \
    --dir "$server_dir")
rc=$?
set -e
if [ $rc -ne 0 ]; then
    echo >&2
    if [ $rc -eq 2 ]; then
        echo "run.sh: the demo mailbox needs ports 995 and 110 on 127.0.0.1 (the standard POP3 ports, which" >&2
        echo "Brisvel tries for a plain server name) and the IMAP ports 993 and 143, and one of them cannot be" >&2
        echo "used here (see above)." >&2
        echo "Either free it and run again as root," >&2
        echo "or run Brisvel against a POP3 server of your own: cd to any directory and start" >&2
        echo "  $root/$build/app/brisvel" >&2
    fi
    exit 1
fi
echo "$details"

# The section with the empty name, as the program writes it.
printf '[]\r\nPOP3=127.0.0.1\r\nPOP3User=%s\r\n' "$user" >"$work_dir/Brisvel.ini"

password=$(sed -n 's/^ *password: //p' <<<"$details")
echo
echo "Starting Brisvel in $work_dir; server 127.0.0.1 and user \"$user\" are filled in."
echo "Demo password: $password"
echo "The same mailbox over IMAP: type imaps://127.0.0.1 in the server field."
cd "$work_dir"
# The demo CA is trusted by this Brisvel only; the system's own store stays as it is.
SSL_CERT_FILE="$server_dir/tls/ca.pem" "$root/$build/app/brisvel" || echo "run.sh: Brisvel ended with status $?" >&2
