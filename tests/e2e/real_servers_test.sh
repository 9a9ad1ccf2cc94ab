#!/usr/bin/env bash
# Downloads from real servers as operators run them (scripts/bootstrap servers), each in the
# foreground on loopback ports of this test's own: nginx, with a manifest made by server-side
# includes (chunked, no length) and a package whose name has a blank, behind HAProxy (header
# names in lower case) speaking https with a CA made here, redirecting http up to https and,
# on another port, https down to http; then tinyproxy asking for a password. Skips (77)
# without the servers.  Usage: real_servers_test.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
fetch="$build/bin/qev-fetch"
export PATH="$PATH:/usr/sbin"
for s in nginx haproxy tinyproxy; do
  command -v $s >/dev/null || { echo "SKIP: no $s (scripts/bootstrap servers)"; exit 77; }
done
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; tail -n 5 "$work"/*.log; exit 1; }
export XDG_STATE_HOME="$work/state"
log="$work/state/qev/qev.log"
p=$((${QEV_DEMO_PORT_BASE:-18080} + 40)) # nginx, https, http up, https down, proxy
started() { # PORT: the last server started listens there
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  fail "no server on port $1"
}
got() { rm -rf "$work/got"; mkdir -p "$work/got"; "$fetch" "$@" "$work/got" >"$work/fetch.log"; }

mkdir -p "$work/www/update" "$work/www/pkg" "$work/nginx"
head -c 5000000 /dev/urandom >"$work/www/pkg/qev setup.bin"
echo '<config><game major="2" minor="<!--# echo var="minor" default="65538" -->"/></config>' \
  >"$work/www/update/update.xml"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=qev test CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/host.key" -subj "/CN=127.0.0.1" 2>/dev/null |
  openssl x509 -req -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile <(echo subjectAltName=IP:127.0.0.1) -out "$work/host.pem" 2>/dev/null
cat "$work/host.pem" "$work/host.key" >"$work/haproxy.pem"
chmod -R a+rX "$work" # nginx's worker runs as another user

cat >"$work/nginx.conf" <<CONF
pid $work/nginx/pid; error_log $work/nginx.log; events {}
http { access_log off; types { text/xml xml; } client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$p; root $work/www; location /update/ { ssi on; ssi_types text/xml; } } }
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/nginx.log" &
pids+=($!) && started $p
cat >"$work/haproxy.cfg" <<CONF
defaults
  mode http
  timeout connect 5s
  timeout client 30s
  timeout server 30s
frontend tls
  bind 127.0.0.1:$((p + 1)) ssl crt $work/haproxy.pem
  default_backend web
frontend up
  bind 127.0.0.1:$((p + 2))
  http-request redirect prefix https://127.0.0.1:$((p + 1)) code 301
frontend down
  bind 127.0.0.1:$((p + 3)) ssl crt $work/haproxy.pem
  http-request redirect prefix http://127.0.0.1:$p code 302
backend web
  server nginx 127.0.0.1:$p
CONF
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!) && started $((p + 3))

tls="https://127.0.0.1:$((p + 1))"
curl -s --cacert "$work/ca.pem" -D "$work/head" -o /dev/null "$tls/update/update.xml"
grep -q '^transfer-encoding: chunked' "$work/head" || fail "not chunked in lower case: $(cat "$work/head")"
got --ca-file "$work/ca.pem" "$tls/update/update.xml" || fail "the chunked manifest failed"
grep -q 'minor="65538"' "$work/got/update.xml" || fail "the manifest came short"
got --ca-file "$work/ca.pem" "http://127.0.0.1:$((p + 2))/pkg/qev%20setup.bin" ||
  fail "the package through the redirect to https failed"
cmp -s "$work/www/pkg/qev setup.bin" "$work/got/qev setup.bin" || fail "the package differs"
echo "ok: chunked manifest and a name with a blank over https through HAProxy, http->https"
# The system's store, as the client uses it: the CA goes into a private copy of the
# certificate folder, seen only inside a mount namespace of this test's own.
if unshare -m true 2>/dev/null; then
  cp -rL /etc/ssl/certs "$work/certs" && cat "$work/ca.pem" >>"$work/certs/ca-certificates.crt"
  mkdir "$work/sys"
  unshare -m sh -c 'mount --bind "$1/certs" /etc/ssl/certs && exec "$2" "$3" "$1/sys"' sh "$work" \
    "$fetch" "$tls/pkg/qev%20setup.bin" >/dev/null || fail "the CA in the system's store was not used"
  cmp -s "$work/www/pkg/qev setup.bin" "$work/sys/qev setup.bin" || fail "the package differs"
  echo "ok: certificates checked against the system's store"
fi

rm -f "$log"
got "$tls/pkg/qev%20setup.bin" && fail "a certificate of an unknown authority was taken"
got --ca-file "$work/ca.pem" "https://127.0.0.1:$((p + 3))/pkg/qev%20setup.bin" &&
  fail "a redirect from https down to http was followed"
[[ "$(cat "$log")" == "download certificate refused (untrusted): $tls/pkg/qev%20setup.bin
download redirect refused (scheme not allowed): http://127.0.0.1:$p/pkg/qev%20setup.bin" ]] ||
  fail "log: $(cat "$log")"
echo "ok: an untrusted certificate and a redirect down to http refused, one log line each"

printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nBasicAuth qev s3cret\nLogFile "%s"\n' \
  $((p + 4)) "$work/tinyproxy.log" >"$work/tinyproxy.conf"
tinyproxy -d -c "$work/tinyproxy.conf" >>"$work/tinyproxy.log" 2>&1 &
pids+=($!) && started $((p + 4))
rm -f "$log"
http_proxy="http://127.0.0.1:$((p + 4))" got "http://127.0.0.1:$p/pkg/qev%20setup.bin" &&
  fail "a download through a proxy that wants a password succeeded"
[[ ! -s "$work/got/qev setup.bin" ]] || fail "the proxy's page was written as the package"
[[ "$(cat "$log")" == "download refused by the proxy: it asks for a password (407)" ]] ||
  fail "log: $(cat "$log")"
http_proxy="http://qev:s3cret@127.0.0.1:$((p + 4))" got "http://127.0.0.1:$p/pkg/qev%20setup.bin" ||
  fail "the proxy's credentials in http_proxy were not used"
cmp -s "$work/www/pkg/qev setup.bin" "$work/got/qev setup.bin" || fail "the proxied package differs"
echo "ok: a proxy's 407 is one log line; its credentials in http_proxy pass"
