#!/usr/bin/env bash
# The download against real servers as operators run them (scripts/bootstrap servers):
# nginx behind HAProxy, which writes header names in lower case, serving a manifest made
# with server-side includes (chunked, no length) and a package whose name has a blank,
# then tinyproxy asking for a password. Each server runs in the foreground on loopback
# ports of this test's own. Skipped (77) when the servers are not installed.
# Usage: real_servers_test.sh BUILD_DIR
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR}"
fetch="$build/bin/qev-fetch"
[[ -x "$fetch" ]] || { echo "FAIL: $fetch not built"; exit 1; }
for server in nginx haproxy tinyproxy; do
  command -v "$server" >/dev/null || [[ -x "/usr/sbin/$server" ]] ||
    { echo "SKIP: $server is not installed (scripts/bootstrap servers)"; exit 77; }
done
export PATH="$PATH:/usr/sbin"

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done
  exit 1
}
pass() { echo "ok: $*"; }
export XDG_STATE_HOME="$work/state"
log="$work/state/qev/qev.log"

base=$((${QEV_DEMO_PORT_BASE:-18080} + 40))
nginx_port=$base haproxy_port=$((base + 1)) proxy_port=$((base + 2))
wait_port() { # PORT PID
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

mkdir -p "$work/www/update" "$work/www/pkg" "$work/got" "$work/got2" "$work/got3" "$work/nginx"
head -c 5000000 /dev/urandom >"$work/www/pkg/qev setup.bin"
printf '<!--# set var="v" value="65538" --><config><game major="2" minor="<!--# echo var="v" -->">' \
  >"$work/www/update/update.xml"
printf '<item host="127.0.0.1:%s" path="/pkg/" file="qev setup.bin"/></game></config>\n' \
  "$haproxy_port" >>"$work/www/update/update.xml"

# nginx's worker runs as another user: it must be able to read what it serves.
chmod -R a+rX "$work"

cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx.log;
events { worker_connections 64; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  types { text/xml xml; application/octet-stream bin; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location /update/ { ssi on; ssi_types text/xml; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/nginx.log" &
pids+=($!)
wait_port "$nginx_port" "${pids[-1]}" || fail "nginx did not start"

cat >"$work/haproxy.cfg" <<CONF
defaults
  mode http
  timeout connect 5s
  timeout client 30s
  timeout server 30s
frontend updates
  bind 127.0.0.1:$haproxy_port
  default_backend nginx
backend nginx
  server web 127.0.0.1:$nginx_port
CONF
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)
wait_port "$haproxy_port" "${pids[-1]}" || fail "haproxy did not start"

front="http://127.0.0.1:$haproxy_port"
curl -s -D "$work/head" -o /dev/null "$front/update/update.xml"
grep -qi '^transfer-encoding: chunked' "$work/head" || fail "the manifest is not chunked: $(cat "$work/head")"
grep -q '^content-type:' "$work/head" || fail "HAProxy kept the header names' case: $(cat "$work/head")"
"$fetch" "$front/update/update.xml" "$work/got" >"$work/fetch.log" || fail "the chunked manifest failed"
grep -q 'minor="65538"' "$work/got/update.xml" || fail "the manifest came short: $(cat "$work/got/update.xml")"
pass "a chunked manifest through HAProxy's lower-case header names"

"$fetch" "$front/pkg/qev%20setup.bin" "$work/got" >"$work/fetch.log" || fail "the package failed"
cmp -s "$work/www/pkg/qev setup.bin" "$work/got/qev setup.bin" || fail "the package differs"
pass "a package whose name has a blank, with a length in lower case"

# tinyproxy asking for a password.
cat >"$work/tinyproxy.conf" <<CONF
Port $proxy_port
Listen 127.0.0.1
Timeout 30
MaxClients 10
BasicAuth qev s3cret
LogFile "$work/tinyproxy.log"
LogLevel Info
CONF
tinyproxy -d -c "$work/tinyproxy.conf" >>"$work/tinyproxy.log" 2>&1 &
pids+=($!)
wait_port "$proxy_port" "${pids[-1]}" || fail "tinyproxy did not start"
rm -f "$log"
if http_proxy="http://127.0.0.1:$proxy_port" no_proxy="" \
  "$fetch" "$front/pkg/qev%20setup.bin" "$work/got2" >/dev/null; then
  fail "a download through a proxy that wants a password succeeded"
fi
[[ ! -s "$work/got2/qev setup.bin" ]] || fail "the proxy's page was written as the package"
grep -qx 'download refused by the proxy: it asks for a password (407)' "$log" ||
  fail "no log line for the proxy's 407: $(cat "$log" 2>/dev/null)"
http_proxy="http://qev:s3cret@127.0.0.1:$proxy_port" no_proxy="" \
  "$fetch" "$front/pkg/qev%20setup.bin" "$work/got3" >/dev/null ||
  fail "the proxy's credentials from http_proxy were not used"
cmp -s "$work/www/pkg/qev setup.bin" "$work/got3/qev setup.bin" || fail "the proxied package differs"
pass "a proxy's 407 is one log line; its credentials in http_proxy pass"
