#!/usr/bin/env bash
# Installs what is missing, builds the library and every program in Release, and starts
# web-daemon (an HTTP file server) on its bundled Web folder: in a window when a display is
# available ($DISPLAY or $WAYLAND_DISPLAY), else headless with its log on standard output.
# It listens on port 80 when run as root; an unprivileged user cannot bind a port below 1024,
# so otherwise it listens on 8080. `--port N` chooses the port of plain HTTP and `--ssl-port N`
# the port of TLS: alone, it serves TLS only; with --port, both. Every argument is passed on
# to web-daemon (--root DIR, --auth, --sessions, --ssl-port N). Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_PROGRAMS=ON -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

programs=build/release/programs
args=("$@")
port=
sslport=
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --port) port=${args[i + 1]:-} ;;
    --port=*) port=${args[i]#--port=} ;;
    --ssl-port) sslport=${args[i + 1]:-} ;;
    --ssl-port=*) sslport=${args[i]#--ssl-port=} ;;
  esac
done
# With --ssl-port alone web-daemon serves TLS only: no plain port is added then.
if [ -z "$port" ] && [ -z "$sslport" ]; then
  if [ "$(id -u)" -eq 0 ]; then port=80; else port=8080; fi
  args+=(--port "$port")
fi
where=
open=
ask=
if [ -n "$port" ]; then
  where="port $port"
  open="  http://127.0.0.1:$port/"
  ask="  curl -i http://127.0.0.1:$port/"
fi
if [ -n "$sslport" ]; then
  where="${where:+$where (HTTP) and }port $sslport (TLS)"
  open="${open:+$open
}  https://127.0.0.1:$sslport/"
  ask="${ask:+$ask
}  curl -i --cacert $programs/web-daemon/cert/CAcert.pem https://127.0.0.1:$sslport/"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode="headless (no display found)"
  args=(--headless "${args[@]}")
else
  mode="in a window (tick Activate to start serving)"
fi

cat <<EOF
Starting web-daemon $mode on $where of every address, publishing
$programs/web-daemon/Web. Open
$open
in a browser, or ask it with
$ask
Ctrl+C ends the server.
EOF
exec "$programs/web-daemon/web-daemon" "${args[@]}"
