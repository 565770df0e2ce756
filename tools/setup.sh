#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to run repeatedly: it only calls apt-get when something is missing.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config python3
      libgtest-dev libedit-dev clang lua5.4
      zlib1g-dev libssl-dev libstb-dev libcurl4-openssl-dev
      openssl
      # the test servers of tests/peers/peer.py (https certificates, smtp,
      # ftp, pop3 and imap)
      python3-aiosmtpd python3-pyftpdlib dovecot-core dovecot-pop3d dovecot-imapd
      # foreign functions (libffi), fonts (fontconfig, FreeType, Liberation),
      # windows and sound (SDL2), the file chooser (GTK 3)
      libffi-dev libfreetype-dev libfontconfig-dev fonts-liberation
      libsdl2-dev libgtk-3-dev
      # tests in real windows: a virtual X server, input, screenshots (xwd)
      # and the window tree (xwininfo)
      xvfb xdotool xfonts-base x11-apps x11-utils)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
