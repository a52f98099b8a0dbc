# Sourced by the benchmarks: nginx as the named peer, on loopback.
# nginx_peer_start FOLDER PORT HTTP_LINES starts nginx with FOLDER/html as its
# root and HTTP_LINES inside http {}, sets NGINX_PID and returns once it
# accepts connections.
nginx_peer_start() {
  local folder=$1 port=$2 http_lines=$3
  mkdir -p "$folder/html" "$folder/logs"
  cat > "$folder/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
$http_lines
}
CONF
  nginx -p "$folder" -c "$folder/nginx.conf" -e "$folder/logs/error.log" &
  NGINX_PID=$!
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nginx did not start: $(cat "$folder/logs/error.log")" >&2
  return 1
}
