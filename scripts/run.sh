#!/usr/bin/env bash
# Installs what is missing, builds the library and every program in Release, and starts
# web-daemon (an HTTP file server) on its bundled Web folder: in a window when a display is
# available ($DISPLAY or $WAYLAND_DISPLAY), else headless with its log on standard output.
# It listens on port 80 when run as root; an unprivileged user cannot bind a port below 1024,
# so otherwise it listens on 8080. `--port N` chooses the port; every argument is passed on
# to web-daemon (--root DIR, --auth, --sessions, --ssl-port N). Ctrl+C stops it.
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
  if [ "$(id -u)" -eq 0 ]; then port=80; else port=8080; fi
  args+=(--port "$port")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode="headless (no display found)"
  args=(--headless "${args[@]}")
else
  mode="in a window (tick Activate to start serving)"
fi

cat <<EOF
Starting web-daemon $mode on port $port of every address, publishing
$programs/web-daemon/Web. Open
  http://127.0.0.1:$port/
in a browser, or ask it with
  curl -i http://127.0.0.1:$port/
Ctrl+C ends the server.
EOF
exec "$programs/web-daemon/web-daemon" "${args[@]}"
