#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and their peers need
# and this machine does not have yet. Safe to run again: it installs only what is missing.
# With --bench it also installs what only the benchmarks compare against (scripts/bench.sh).
set -euo pipefail

bench=0
for arg in "$@"; do
  case "$arg" in
    --bench) bench=1 ;;
    *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
  esac
done

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  libssl-dev openssl
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # the programs' protected settings: the desktop's secret service when one answers
  libsecret-1-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev clang-format
  # real peers started by the test fixtures on 127.0.0.1
  socat netcat-openbsd curl microsocks dante-server nsd dnsutils libldns-dev gophernicus nginx
  python3-aiosmtpd whois sharutils uudeview
  # the web server that runs formmail-cgi as a real CGI program
  lighttpd
  # the news server of the NNTP tests, and the mailer it needs
  postfix inn2
  # a desktop secret service on a private session bus
  dbus-daemon gnome-keyring
  # data the library reads
  media-types shared-mime-info
  # windows under the offscreen platform, and fonts to draw them with
  libxkbcommon0 fonts-dejavu-core
  # a real browser for the tests that drive one (its driver comes from npm, below)
  chromium
)
# Node.js for the browser driver, unless the machine has one already.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

# References that only the benchmarks measure against, never needed to build or test.
if [ $bench -eq 1 ]; then
  packages+=(libpoco-dev libgmime-3.0-dev wrk postfix libcurl4-openssl-dev)
  # postfix (for its smtp-sink) asks how to configure itself: a local-only mailer.
  if command -v debconf-set-selections >/dev/null; then
    printf '%s\n' "postfix postfix/main_mailer_type select Local only" "postfix postfix/mailname string vorn.test" |
      { if [ "$(id -u)" -ne 0 ]; then sudo debconf-set-selections; else debconf-set-selections; fi; }
  fi
fi

# postfix (needed by inn2) asks how to configure itself: a local-only mailer.
if command -v debconf-set-selections >/dev/null && ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q 'ok installed'; then
  printf '%s\n' "postfix postfix/main_mailer_type select Local only" "postfix postfix/mailname string vorn.test" |
    { if [ "$(id -u)" -ne 0 ]; then sudo debconf-set-selections; else debconf-set-selections; fi; }
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# The browser tests' driver, from npm into the test tree (once; nothing is fetched at run time).
install_browser_driver() {
  local dir
  dir="$(dirname "$0")/../tests/browser"
  if [ ! -d "$dir/node_modules/playwright-core" ]; then
    (cd "$dir" && npm install --no-package-lock --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_browser_driver
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# Daemons among the peers (nsd, danted, nginx) must not start as system services: the tests run their own.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod +x "$policy"
  created_policy=1
fi
trap '[ $created_policy -eq 1 ] && "${sudo_cmd[@]}" rm -f "$policy"' EXIT
# inn2's own set-up stops when the machine's name has no domain ("hostname does not resolve or
# domain not set"): it is finished with a domain in its configuration (the tests run private
# instances with settings of their own).
finish_inn2() {
  dpkg-query -W -f='${Status}' inn2 2>/dev/null | grep -q 'half-configured\|unpacked' || return 1
  "${sudo_cmd[@]}" sed -i 's/^#\?domain:.*/domain: vorn.test/' /etc/news/inn.conf
  "${sudo_cmd[@]}" dpkg --configure -a
}
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || finish_inn2
install_browser_driver
