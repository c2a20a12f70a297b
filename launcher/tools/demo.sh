#!/usr/bin/env bash
# The kit's demo: publishes a small version chain with the publisher script, serves it from a private nginx on
# 127.0.0.1, makes a sample installation at 1.03.1224 and runs the launcher against it - in a window when a display
# is available (press "Enter"), otherwise headless with its status lines printed - then says what it updated.
# Everything lives in a temporary folder; the server is stopped and the folder removed on every exit.
#   demo.sh BRACKWIND [--headless]
set -euo pipefail
brackwind=$(readlink -f "$1")
headless=${2:-}
tools=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d /tmp/oribane-demo.XXXXXX)
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | { printf '\xFF\xFE'; cat; }; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port"

# The update server: 1.03.1224 -> 1.03.1225 (new art into the art pack, a music file) -> 1.03.1226 (a note in bin\).
# The packages are served at 1 MB/s, so the 4 MB of art take a few seconds and the progress and speed show.
mkdir -p "$work/src1/art/textures" "$work/src1/music" "$work/src2/bin" "$work/nginx/www"
echo "sky texture, version 1225" > "$work/src1/art/textures/sky.txt"
head -c 4194304 /dev/urandom > "$work/src1/art/textures/stone.dds"
echo "theme, version 1225" > "$work/src1/music/theme.txt"
echo "Patch notes of 1.03.1226: the demo works." > "$work/src2/bin/PatchNotes.txt"
python3 "$tools/publish_update.py" "$work/nginx/www" --base-url "$url" --newest 1.03.1226 \
    --package 1.03.1224 1.03.1225 demo1225 "$work/src1" http \
    --package 1.03.1225 1.03.1226 demo1226 "$work/src2" http >/dev/null
echo "<html><body><h1>Oribane demo server</h1><p>Version 1.03.1226 is out.</p></body></html>" \
    > "$work/nginx/www/news.html"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/tb; proxy_temp_path $work/nginx/tp; fastcgi_temp_path $work/nginx/tf;
  uwsgi_temp_path $work/nginx/tu; scgi_temp_path $work/nginx/ts;
  server { listen 127.0.0.1:$port; root $work/nginx/www; location /Oribane/version/ { limit_rate 1m; } }
}
CONF
/usr/sbin/nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -sf -o /dev/null "$url/news.html" && break
    sleep 0.1
done
echo "demo: update server $url (nginx pid $nginx_pid), newest version 1.03.1226"

# The sample installation at 1.03.1224, with a stand-in game that reports how it was started.
game="$work/Oribane"
mkdir -p "$game/bin" "$game/base/art"
# One launcher runs per program name: a name of the demo's own keeps it clear of any other launcher running here.
program="Brackwind-demo-$$"
cp "$brackwind" "$game/bin/$program"
printf '1.03.1224' > "$game/bin/curver.cfg"
printf 'pathcount 1\r\npath1 base/art\r\n' > "$game/bin/run.cfg"
utf16 "<UpdateCfg><UpdateInfoPage Http=\"$url/news.html\"/><GameServer IP=\"$url\" Port=\"0\" Name=\"Demo Server\"/></UpdateCfg>" \
    > "$game/bin/UpdateCfg.xml"
printf 'Demo Server' > "$game/bin/ftpSel.cfg"
printf '#!/bin/sh\necho "demo: the game would start now: $0 $*"\n' > "$game/bin/Oribane.exe"
chmod 755 "$game/bin/Oribane.exe"
echo "demo: installation $game at $(cat "$game/bin/curver.cfg")"

export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "$headless" != "--headless" ]; then
    echo "demo: the launcher opens in a window; press \"Enter\" to update, then close it"
    "$game/bin/$program" || true
else
    echo "demo: no display; the launcher runs headless and presses \"Enter\" itself"
    env -u DISPLAY -u WAYLAND_DISPLAY \
        BRACKWIND_SCRIPT='wait enabled 1012; click 1012; wait status Succeed; quit' \
        timeout 120 "$game/bin/$program" || echo "demo: the launcher ended with code $?"
fi

echo "demo: installed version now $(cat "$game/bin/curver.cfg")"
for f in bin/PatchNotes.txt music/theme.txt; do
    [ -f "$game/$f" ] && echo "demo: updated $f: $(cat "$game/$f")"
done
if [ -f "$game/base/art.dat" ]; then
    echo "demo: pack base/art.dat now holds:"
    unzip -Z1 "$game/base/art.dat" | sed 's/^/  /'
fi
echo "demo: requests served: $(wc -l < "$work/nginx/access.log")"
