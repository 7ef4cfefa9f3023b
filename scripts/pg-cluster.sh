#!/usr/bin/env bash
# A private PostgreSQL server for one test run, started from the Debian server packages:
#   scripts/pg-cluster.sh start DIR [ADDRESS]
#                                     makes the server's data and socket folders in DIR/server,
#                                     starts it on a free port of 127.0.0.1 and writes its
#                                     connection URI to DIR/uri; with ADDRESS (an address of one
#                                     of this machine's interfaces) it also listens there and
#                                     takes password logins from that interface's networks
#   scripts/pg-cluster.sh stop DIR    stops that server and removes its data
#   scripts/pg-cluster.sh halt DIR    stops that server and keeps its data, as a server going
#                                     away for a while (a restart, a host down)
#   scripts/pg-cluster.sh resume DIR  starts the halted server again on the same port
#   scripts/pg-cluster.sh restart DIR restarts that server (every session ends), data kept
# The server refuses to run as root: when started by root it runs as the system user postgres
# (made by the server package), or as a system user of its own when there is none. A server
# left by an interrupted run in the same DIR is stopped first. The URI carries a password made
# for the run; the script never prints it.
set -euo pipefail

usage() {
    echo "usage: $0 start DIR [ADDRESS] | stop|halt|resume|restart DIR" >&2
    exit 2
}
[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$1" = start ]; } || usage
action=$1
dir=$2
also_listen=${3:-}
case $also_listen in
*[!0-9a-fA-F.:]*) echo "pg-cluster: '$also_listen' is not a numeric address" >&2; exit 2 ;;
esac

bindir=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/pg_ctl" ]; then
    echo "pg-cluster: no PostgreSQL server found (install Debian's postgresql)" >&2
    exit 1
fi

# Runs a server program as the cluster's user.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    user=postgres
    if ! id "$user" >/dev/null 2>&1; then
        user=dravensil-pg
        id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    fi
    as_user=(runuser -u "$user" --)
fi

# The server's folders: DIR/server, or the folder DIR/server names when DIR could not be reached
# by the server's user (see below).
server_dir() {
    if [ -f "$dir/server-elsewhere" ]; then cat "$dir/server-elsewhere"; else echo "$dir/server"; fi
}

stop_server() {
    local server
    server=$(server_dir)
    if [ -f "$server/data/postmaster.pid" ]; then
        "${as_user[@]}" "$bindir/pg_ctl" -D "$server/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
            "${as_user[@]}" "$bindir/pg_ctl" -D "$server/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$server" "$dir/server-elsewhere" "$dir/uri"
}

# True when something answers on the loopback port.
port_taken() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Starts the server of folder $1 with the options the start chose, kept in $1/options.
start_server() {
    "${as_user[@]}" "$bindir/pg_ctl" -D "$1/data" -l "$1/data/server.log" -w -t 30 \
        -o "$(cat "$1/options")" start >/dev/null 2>&1
}

case $action in
stop)
    stop_server
    echo "pg-cluster: stopped"
    exit 0
    ;;
halt)
    server=$(server_dir)
    "${as_user[@]}" "$bindir/pg_ctl" -D "$server/data" -m fast -w -t 30 stop >/dev/null
    echo "pg-cluster: halted"
    exit 0
    ;;
resume)
    server=$(server_dir)
    start_server "$server" || {
        echo "pg-cluster: the server did not start again; its log:" >&2
        cat "$server/data/server.log" >&2 || true
        exit 1
    }
    echo "pg-cluster: resumed"
    exit 0
    ;;
restart)
    "${as_user[@]}" "$bindir/pg_ctl" -D "$(server_dir)/data" -m fast -w -t 30 restart >/dev/null
    echo "pg-cluster: restarted"
    exit 0
    ;;
start) ;;
*) usage ;;
esac

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stop_server
server="$dir/server"
if [ ${#as_user[@]} -gt 0 ] && ! "${as_user[@]}" test -x "$dir"; then
    # A folder above DIR is closed to other users (a build tree under /root): the server keeps
    # its folders in a private folder of /tmp instead, which DIR names for the stop.
    server=$(mktemp -d /tmp/dravensil-pg.XXXXXX)
    chmod 755 "$server"
    echo "$server" >"$dir/server-elsewhere"
    echo "pg-cluster: $dir is closed to user $user; the server's folders are in $server"
fi
mkdir -p "$server/data" "$server/socket"
chmod 700 "$server/data"
password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
umask 077
printf '%s\n' "$password" >"$server/password"
if [ ${#as_user[@]} -gt 0 ]; then
    chown "$user" "$server" "$server/data" "$server/socket" "$server/password"
fi

# Clients reach the server over TCP on loopback with a password; the socket folder is the
# server's own, for the set-up below.
"${as_user[@]}" "$bindir/initdb" -D "$server/data" -U dravensil --pwfile="$server/password" \
    --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$server/initdb.log" 2>&1 || {
    echo "pg-cluster: initdb failed:" >&2
    cat "$server/initdb.log" >&2
    exit 1
}

rm -f "$server/password"
listen=127.0.0.1
if [ -n "$also_listen" ]; then
    listen="127.0.0.1,$also_listen"
    echo "host all all samenet scram-sha-256" >>"$server/data/pg_hba.conf"
fi
started=
for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    port_taken "$port" && continue
    echo "-c listen_addresses=$listen -c port=$port -c unix_socket_directories=$server/socket -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" >"$server/options"
    if start_server "$server"; then
        started=1
        break
    fi
done
if [ -z "$started" ]; then
    echo "pg-cluster: the server did not start; its log:" >&2
    cat "$server/data/server.log" >&2 || true
    exit 1
fi

"${as_user[@]}" "$bindir/psql" -h "$server/socket" -p "$port" -U dravensil -d postgres -q \
    -v ON_ERROR_STOP=1 -c "CREATE DATABASE dravensil_test" >/dev/null
printf 'postgresql://dravensil:%s@127.0.0.1:%s/dravensil_test\n' "$password" "$port" >"$dir/uri"
echo "pg-cluster: server on 127.0.0.1:$port, database dravensil_test, data in $server/data"
