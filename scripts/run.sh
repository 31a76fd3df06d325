#!/usr/bin/env bash
# Installs what is missing, builds the library and every program in Release, and starts
# echo-daemon (an Echo server) on its bundled defaults: in a window when a display is
# available ($DISPLAY or $WAYLAND_DISPLAY), else headless with its status lines on standard
# output. It listens on port 7 when run as root; an unprivileged user cannot bind a port
# below 1024, so otherwise it listens on 7007. `--port N` chooses the port; every argument
# is passed on to echo-daemon. Ctrl+C (or the window's Exit) stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_PROGRAMS=ON -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

programs=build/release/programs
args=("$@")
port=
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --port) port=${args[i + 1]:-} ;;
    --port=*) port=${args[i]#--port=} ;;
  esac
done
if [ -z "$port" ]; then
  if [ "$(id -u)" -eq 0 ]; then port=7; else port=7007; fi
  args+=(--port "$port")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode="headless (no display found)"
  args=(--headless "${args[@]}")
else
  mode="in a window"
fi

cat <<EOF
Starting echo-daemon $mode on port $port of every address.
Probe it from another terminal with the echo client (type 127.0.0.1, Connect, then a text
and Send):
  $programs/echo-probe/echo-probe --port $port
or with a client of the system:
  socat - TCP:127.0.0.1:$port
Every line typed comes back; Ctrl+C ends the server.
EOF
exec "$programs/echo-daemon/echo-daemon" "${args[@]}"
