#!/bin/bash
# The https peers of a test run: a test authority (make_test_authority.sh) and
# one nginx on loopback ports, started once by ctest (the fixture tls_peers)
# so that tests on both systems, under Wine too, reach the same servers:
#   tls_peers.sh start DIR | stop DIR
# Listeners, each serving DIR/html (see `locations` below):
#   https      the authority's certificate for localhost and 127.0.0.1
#   other_name the authority's certificate for other.example only
#   untrusted  a certificate for localhost from an authority no one trusts
#   http       plain http
# DIR/peers.ini, written last, names the ports and files (name=value lines).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
dir=$2
nginx=/usr/sbin/nginx

stop_nginx() {
  local pid
  [ -f "$dir/nginx.pid" ] || return 0
  pid=$(cat "$dir/nginx.pid")
  rm -f "$dir/nginx.pid"
  kill "$pid" 2> /dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || return 0; sleep 0.1; done
  echo "tls_peers: nginx ($pid) did not end" >&2
  return 1
}

case $mode in
  stop) stop_nginx; exit ;;
  start) ;;
  *) echo "usage: tls_peers.sh start|stop DIR" >&2; exit 2 ;;
esac

for need in "$nginx:nginx-light" "python3:python3"; do
  if ! command -v "${need%%:*}" > /dev/null 2>&1; then
    echo "FAIL: '${need%%:*}' is not installed; install the Debian package '${need#*:}' (./run deps does)" >&2
    exit 1
  fi
done
stop_nginx  # one left by a run that was cut short
rm -rf "$dir"
mkdir -p "$dir/html/files" "$dir/logs" "$dir/temp"
"$here/make_test_authority.sh" "$dir/authority"

read -r https other_name untrusted http < <(python3 -c '
import socket
held = [socket.socket() for _ in range(4)]
for s in held: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in held])')

cat > "$dir/locations.conf" << CONF
root $dir/html;
location /files/ { }
location /slow/ { alias $dir/html/files/; limit_rate 200k; }
location ~ ^/downgrade/(.*)\$ { return 301 http://localhost:$http/files/\$1; }
location ~ ^/tohttps/(.*)\$ { return 301 https://localhost:$https/files/\$1; }
location /upgrade/ { return 200 "received\n"; }
CONF

tls_server() {  # port, certificate's file name
  printf '  server { listen 127.0.0.1:%s ssl; ssl_certificate %s.pem; ssl_certificate_key %s.key; include %s; }\n' \
    "$1" "$dir/authority/$2" "$dir/authority/$2" "$dir/locations.conf"
}

{
  echo "daemon on; master_process off; worker_processes 1;"
  echo "pid $dir/nginx.pid; error_log $dir/logs/error.log;"
  echo "events { worker_connections 512; }"
  echo "http {"
  echo "  log_format sent '\$server_port \$request_method \$status \"\$http_range\" \$body_bytes_sent \$uri';"
  echo "  access_log $dir/logs/access.log sent;"
  for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $dir/temp/$t;"; done
  echo "  default_type application/octet-stream;"
  echo "  ssl_protocols TLSv1.2 TLSv1.3;"
  tls_server "$https" server
  tls_server "$other_name" other-name
  tls_server "$untrusted" untrusted
  echo "  server { listen 127.0.0.1:$http; include $dir/locations.conf; }"
  echo "}"
} > "$dir/nginx.conf"

"$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log"
for port in "$https" "$other_name" "$untrusted" "$http"; do
  for attempt in $(seq 100); do
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
    if [ "$attempt" = 100 ]; then
      echo "FAIL: nginx does not listen on $port:" >&2
      cat "$dir/logs/error.log" >&2
      stop_nginx
      exit 1
    fi
    sleep 0.1
  done
done

cat > "$dir/peers.ini.part" << INI
https=$https
other_name=$other_name
untrusted=$untrusted
http=$http
root=$dir/html
access_log=$dir/logs/access.log
authority=$dir/authority/ca.pem
authority_folder=$dir/authority/trusted
INI
mv "$dir/peers.ini.part" "$dir/peers.ini"
echo "tls_peers: https on $https, other name on $other_name, untrusted on $untrusted, http on $http"
