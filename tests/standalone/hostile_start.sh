#!/usr/bin/env bash
# The standalone application started over its own files left damaged or replaced by a named pipe
# (the standalone settings, the shared preferences, the notifications cache), holding entities,
# zero bytes or the temporary files of interrupted saves, and against a local
# notifications service that answers 300,000-deep JSON or drips 150 bytes a second. Each time the
# window must open within the time a clean start takes (plus a margin), the app must quit cleanly,
# and a damaged settings or preferences file must be kept beside the new one. No audio server.
#
#   hostile_start.sh VELMORA_EXECUTABLE
set -uo pipefail
app=$1
source "$(dirname "$0")/session_common.sh"
session_begin velmora-hostile
fail() { echo "FAIL: $*"; echo "--- app log"; tail -20 "$scratch/app.log" 2>/dev/null; exit 1; }

for tool in Xvfb xdotool python3 import compare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 0; }
done

source "$(dirname "$0")/../../scripts/private_xvfb.sh"
start_private_xvfb "$scratch/xvfb.log" 1600x1200x24 || fail "no Xvfb display"
pids+=($XVFB_PID)

# The service: /deep/... answers nested JSON, /drip/... drips; it ends itself after 240 s.
cat >"$scratch/service.py" <<'PY'
import http.server, socketserver, sys, threading, time
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        deep = self.path.startswith('/deep/')
        body = (b'{"notifications": {"moment": "m", "entries": ' + b'[' * 300000 + b'}}') if deep \
            else b'{"notifications": {"moment": "m", "entries": [{"id": "' + b'x' * 20000 + b'"}]}}'
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        try:
            if deep:
                self.wfile.write(body)
                return
            end = time.time() + 20
            for i in range(0, len(body), 15):
                if time.time() > end:
                    return
                self.wfile.write(body[i:i + 15]); self.wfile.flush(); time.sleep(0.1)
        except OSError:
            pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
threading.Timer(240, server.shutdown).start()
server.serve_forever()
PY
python3 "$scratch/service.py" >"$scratch/port" 2>"$scratch/service.log" &
pids+=($!)
port_written() { [ -s "$scratch/port" ]; }
wait_for 60 port_written
port=$(head -1 "$scratch/port")
[ -n "$port" ] || fail "the local service did not start"

deep_xml() { python3 -c "import sys; sys.stdout.write('<?xml version=\"1.0\"?>\n<PROPERTIES>' + '<a>' * 200000)"; }
many_keys() { python3 -c "import sys; sys.stdout.write('<PROPERTIES>' + ''.join('<VALUE name=\"k%d\" val=\"%d\"/>' % (i, i) for i in range(400000)) + '</PROPERTIES>')"; }
deep_json() { python3 -c "import sys; sys.stdout.write('{\"entries\":' + '[' * 300000)"; }
service_prefs() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="notificationsService" val="http://127.0.0.1:%s/%s/"/>\n</PROPERTIES>\n' "$port" "$1"
}

# One start: prepare() fills the fresh config folder; the window must open within $limit s.
run_case() {
  local name=$1 prepare=$2
  export HOME=$scratch/home-$3 XDG_CONFIG_HOME=$scratch/home-$3/config
  mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_CONFIG_HOME/Zarn"
  settings=$XDG_CONFIG_HOME/Velmora/Velmora.settings
  prefs=$XDG_CONFIG_HOME/Zarn/Velmora.prefs
  cache=$XDG_CONFIG_HOME/Velmora/Velmora.notifications
  $prepare
  local start=$(date +%s.%N)
  "$app" >>"$scratch/app.log" 2>&1 &
  apppid=$!
  pids+=($apppid)
  wait_app_window
  seconds=$(python3 -c "print('%.1f' % ($shown_at - $start))")
  kill -TERM "$apppid"
  app_gone() { ! kill -0 "$apppid" 2>/dev/null; }
  wait_for 60 app_gone || fail "$name: the app did not quit within 60 s"
  wait "$apppid" || fail "$name: exit code $?"
  echo "$name: window after $seconds s"
  if [ -n "${limit:-}" ]; then
    python3 -c "import sys; sys.exit(0 if $seconds <= $limit else 1)" || fail "$name: the window took $seconds s (a clean start: $clean s)"
  fi
}
kept() { ls "$1".damaged-* >/dev/null 2>&1 || fail "$2: the damaged file was not kept beside $1"; }

nothing() { :; }
limit=""
run_case "clean start" nothing 0
clean=$seconds
limit=$(python3 -c "print($clean + 10)")

deep_settings() { deep_xml >"$settings"; }
pipe_settings() { mkfifo "$settings"; }
huge_settings() { many_keys >"$settings"; }
deep_prefs() { deep_xml >"$prefs"; }
pipe_prefs() { mkfifo "$prefs"; }
deep_cache() { deep_json >"$cache"; }
pipe_cache() { mkfifo "$cache"; }
deep_service() { service_prefs deep >"$prefs"; }
drip_service() { service_prefs drip >"$prefs"; }

run_case "settings nested 200,000 deep" deep_settings 1; kept "$settings" "deep settings"
run_case "settings a named pipe" pipe_settings 2; kept "$settings" "piped settings"
run_case "settings of 400,000 keys" huge_settings 3; kept "$settings" "huge settings"
run_case "preferences nested 200,000 deep" deep_prefs 4; kept "$prefs" "deep preferences"
run_case "preferences a named pipe" pipe_prefs 5; kept "$prefs" "piped preferences"
run_case "notifications cache nested 300,000 deep" deep_cache 6
run_case "notifications cache a named pipe" pipe_cache 7
run_case "service answering 300,000-deep JSON" deep_service 8
run_case "service dripping 150 bytes/s" drip_service 9
# The XML fault class: a self-referencing entity (the framework's expansion overflows its
# stack), a parameter entity naming a named pipe (opening it blocks for good), zero bytes (the
# framework's reader drops every key). Each file is kept aside whole; nothing reads the pipe.
entity_props() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE x [<!ENTITY a "&&a;">]>\n<PROPERTIES name="&a;">&a;</PROPERTIES>\n'
}
pipe_entity_props() {
  [ -p "$scratch/entity-pipe" ] || mkfifo "$scratch/entity-pipe"
  printf '<?xml version="1.0"?>\n<!DOCTYPE x [<!ENTITY %% p SYSTEM "%s"> <!ENTITY e %%p; >]>\n<PROPERTIES>\n  <VALUE name="windowX" val="&e;"/>\n</PROPERTIES>\n' \
    "$scratch/entity-pipe"
}
zero_props() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="favorites" val="Zarn:Init"/>\n  <VALUE name="pitchBendRange" val="7\0"/>\n</PROPERTIES>\n'
}
entity_settings() { entity_props >"$settings"; }
entity_prefs() { entity_props >"$prefs"; }
pipe_entity_settings() { pipe_entity_props >"$settings"; }
pipe_entity_prefs() { pipe_entity_props >"$prefs"; }
zero_prefs() { zero_props >"$prefs"; }
zero_settings() { zero_props >"$settings"; }
run_case "settings with a self-referencing entity" entity_settings 10; kept "$settings" "entity settings"
run_case "preferences with a self-referencing entity" entity_prefs 11; kept "$prefs" "entity preferences"
run_case "settings with an entity naming a named pipe" pipe_entity_settings 12; kept "$settings" "pipe-entity settings"
run_case "preferences with an entity naming a named pipe" pipe_entity_prefs 13; kept "$prefs" "pipe-entity preferences"
run_case "preferences with zero bytes" zero_prefs 14; kept "$prefs" "zero-byte preferences"
run_case "settings with zero bytes" zero_settings 15; kept "$settings" "zero-byte settings"

# Saves cut short leave temporary files: the next start removes the program's own, old enough
# that no save in progress owns them, and nothing else.
stale_temps() {
  for f in "$XDG_CONFIG_HOME/Zarn/Velmora_temp1a2b3c4d.prefs" "$XDG_CONFIG_HOME/Zarn/.velmora-00000000deadbeef.tmp" \
           "$XDG_CONFIG_HOME/Velmora/Velmora_temp5e6f7a8b.settings" "$XDG_CONFIG_HOME/Velmora/.velmora-0badc0de.tmp" \
           "$XDG_CONFIG_HOME/Velmora/notes_temp12.settings"; do
    printf '<PROPERTIES/>' >"$f"
    touch -d '-1 hour' "$f"
  done
}
run_case "temporary files of interrupted saves" stale_temps 16
for f in Zarn/Velmora_temp1a2b3c4d.prefs Zarn/.velmora-00000000deadbeef.tmp Velmora/Velmora_temp5e6f7a8b.settings \
         Velmora/.velmora-0badc0de.tmp; do
  [ -e "$XDG_CONFIG_HOME/$f" ] && fail "the interrupted save's $f was left"
done
[ -e "$XDG_CONFIG_HOME/Velmora/notes_temp12.settings" ] || fail "a file that is not ours was removed"

grep -q "was damaged" "$scratch/app.log" || fail "no line said a file was damaged"
echo "PASS"
