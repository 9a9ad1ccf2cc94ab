#!/usr/bin/env bash
# Downloads from real servers as operators run them (scripts/bootstrap servers), each in the
# foreground on loopback ports of this test's own: nginx, with a manifest made by server-side
# includes (chunked, no length) and a package whose name has a blank, behind HAProxy (header
# names in lower case) speaking https with a CA made here, redirecting http up to https and,
# on another port, https down to http; then tinyproxy asking for a password. Last, the client
# itself is served its update from there: HAProxy on the built-in layout's ports sends the
# static host up to https and the pages to a demo portal, and the package download is cut
# once after the file on the server was replaced, so its resume starts over. Skips (77)
# without the servers.  Usage: real_servers_test.sh BUILD_DIR
source "$(dirname "$0")/runner.sh"
source "$e2e_dir/update_client.sh"
fetch="$build/bin/qev-fetch"
export PATH="$PATH:/usr/sbin"
for s in nginx haproxy tinyproxy; do
  command -v $s >/dev/null || { echo "SKIP: no $s (scripts/bootstrap servers)"; exit 77; }
done
logs+=("$work"/{nginx,haproxy,tinyproxy,access,fetch}.log)
export XDG_STATE_HOME="$work/state"
log="$work/state/qev/qev.log"
b=${QEV_DEMO_PORT_BASE:-18080} # the layout's hosts: portal, game, forum, static
p=$((b + 40))                   # nginx, https, http up, https down, proxy, HAProxy's commands
serve() { # PORT COMMAND...: runs the server, then waits until it listens on PORT
  local port="$1" && shift
  "$@" >>"$work/$1.log" 2>&1 &
  pids+=($!)
  until_true -n 50 listening "$port" || fail "no $1 on port $port"
}
got() { rm -rf "$work/got"; mkdir -p "$work/got"; "$fetch" "$@" "$work/got" >"$work/fetch.log"; }

up=micro_client/mm/qev_new # the layout's update path
mkdir -p "$work/www/$up" "$work/www/pkg" "$work/nginx"
head -c 5000000 /dev/urandom >"$work/www/pkg/qev setup.bin"
echo "<config><game major=\"2\" minor=\"<!--# echo var=\"minor\" default=\"65538\" -->\"><item \
host=\"127.0.0.1:$((b + 3))\" path=\"/$up/packages/\" file=\"qev next\"/></game></config>" \
  >"$work/www/$up/update.xml"
make_cert ca && make_cert host ca && cat "$work/host.pem" "$work/host.key" >"$work/haproxy.pem"
chmod -R a+rX "$work" # nginx's worker runs as another user

t="$work/nginx"
cat >"$work/nginx.conf" <<CONF
pid $t/pid; error_log $work/nginx.log; events {}
http { log_format r escape=none '\$request \$status \$http_range|\$http_if_range';
  access_log $work/access.log r; types { text/xml xml; } client_body_temp_path $t; proxy_temp_path $t;
  fastcgi_temp_path $t; uwsgi_temp_path $t; scgi_temp_path $t;
  map \$http_range \$pace { bytes=0- 1m; default 0; } # a package's first answer is slow
  server { listen 127.0.0.1:$p; root $work/www; location /micro_client/ { ssi on; ssi_types text/xml; }
    location /$up/packages/ { limit_rate \$pace; } } }
CONF
serve $p nginx -p "$t" -c "$work/nginx.conf" -g 'daemon off;'
tls="https://127.0.0.1:$((p + 1))"
h="bind 127.0.0.1" crt="ssl crt $work/haproxy.pem" # one directive a line
printf '%s\n' global "stats socket ipv4@127.0.0.1:$((p + 5)) level admin" defaults "mode http" \
  "timeout connect 5s" "timeout client 30s" "timeout server 30s" \
  "frontend tls" "$h:$((p + 1)) $crt" "default_backend web" "backend web" "server n 127.0.0.1:$p" \
  "frontend up" "$h:$((p + 2))" "$h:$((b + 3))" "http-request redirect prefix $tls code 301" \
  "frontend down" "$h:$((p + 3)) $crt" "http-request redirect prefix http://127.0.0.1:$p code 302" \
  "frontend pages" "$h:$b-$((b + 2))" "default_backend portal" "backend portal" \
  "server d 127.0.0.1:+50" >"$work/haproxy.cfg"
serve $((p + 3)) haproxy -db -f "$work/haproxy.cfg"
curl -s --cacert "$work/ca.pem" -D "$work/head" -o /dev/null "$tls/$up/update.xml"
grep -q '^transfer-encoding: chunked' "$work/head" || fail "not chunked in lower case: $(cat "$work/head")"
got --ca-file "$work/ca.pem" "$tls/$up/update.xml" || fail "the chunked manifest failed"
grep -q 'minor="65538"' "$work/got/update.xml" || fail "the manifest came short"
got --ca-file "$work/ca.pem" "http://127.0.0.1:$((p + 2))/pkg/qev%20setup.bin" ||
  fail "the package through the redirect to https failed"
cmp -s "$work/www/pkg/qev setup.bin" "$work/got/qev setup.bin" || fail "the package differs"
echo "ok: chunked manifest and a name with a blank over https through HAProxy, http->https"
# The system's store, as the client uses it: the CA goes into a private copy of the
# certificate folder, seen only inside a mount namespace of this test's own.
# shellcheck disable=SC2016 # the namespace's shell expands its own line
store() { unshare -m sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$work/certs" "$@"; }
if unshare -m true 2>/dev/null; then
  cp -rL /etc/ssl/certs "$work/certs" && cat "$work/ca.pem" >>"$work/certs/ca-certificates.crt"
  mkdir "$work/sys"
  store "$fetch" "$tls/pkg/qev%20setup.bin" "$work/sys" >/dev/null ||
    fail "the CA in the system's store was not used"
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
serve $((p + 4)) tinyproxy -d -c "$work/tinyproxy.conf"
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

# The client's own journey, with the CA in the system's store as above. The package's first
# answer is paced; once part of it is on disk the file on the server is replaced by a copy
# (same bytes, another validator) and HAProxy drops the connection: the resume's If-Range
# then gets the whole file (200) and the download starts over.
[[ -x "$build/bin/qev" && -s "${QEV_UPDATE_SECRET_KEY_FILE:-}" && -d "$work/certs" ]] ||
  { echo "SKIP: the client's journey needs the client, this build's own key and a namespace"; exit 0; }
offer_update $((b + 50))
rm -f "$log"
"$build/bin/qev-sign" sign "$QEV_UPDATE_SECRET_KEY_FILE" "$work/offer/qev next" 0.2.1.2 >/dev/null
ln -s "$work/offer" "$work/www/$up/packages"
store xvfb-run -a -s "-screen 0 1280x800x24" bash "$e2e_dir/journeys/update_close.sh" "$work/app/qev" \
  "$work/access.log" >"$work/steps.log" 2>&1 &
pids+=($!)
until_true -n 300 some find "$XDG_CACHE_HOME/qev/update" -name "qev next" -size +100k ||
  fail "the package download did not begin"
read -r mtime size < <(stat -c '%Y %s' "$work/offer/qev next")
etag="$(printf '"%x-%x"' "$mtime" "$size")" # as nginx makes it
cp "$work/offer/qev next" "$work/copy" && touch -d 2001-01-01 "$work/copy"
mv "$work/copy" "$work/offer/qev next"
exec 3<>/dev/tcp/127.0.0.1/$((p + 5)) && echo "shutdown sessions server web/n" >&3 && cat <&3 >/dev/null
wait "${pids[-1]}" || fail "the client's journey failed"
grep '^update 0.2.1.2 served by ' "$log" || fail "log: $(cat "$log")"
[[ "$(grep -o '/qev%20next HTTP/1.1 .*' "$work/access.log" | cut -d' ' -f3-)" == \
  "206 bytes=0-|"$'\n'"200 bytes="[1-9]*"-|$etag" ]] ||
  fail "not one cut answered in whole for its If-Range: $(cat "$work/access.log")"
installed
echo "ok: the client was served its update through HAProxy over https, started over after a cut"
