#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing deskWeek
# need. Safe to run again; does nothing when everything is present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-image-formats-plugins qt6-svg-dev
  libqt6sql6-sqlite libqt6sql6-psql nlohmann-json3-dev libgl-dev
  # OpenSSL's libcrypto: the update signature and the sync log password's hash
  libssl-dev
  # the sync server's PostgreSQL storage is tested against a real cluster
  postgresql util-linux
  libxcb1-dev libxcb-keysyms1-dev libbenchmark-dev
  # GIO, for the GNOME family's wallpaper settings
  libglib2.0-dev
  # fonts the planner asks for by name find their nearest free match
  fonts-dejavu-core fonts-liberation2
  # real peers for the tests: display, tray, D-Bus, desktop settings stores
  xvfb xauth xdotool trayer imagemagick x11-utils x11-apps feh
  # a TCP relay that cuts one planner off the sync server while another stays on
  socat
  # a load balancer in front of the sync server, sending the PROXY protocol
  haproxy
  dbus dbus-x11 dconf-service dconf-gsettings-backend gsettings-desktop-schemas libglib2.0-bin
  # GNOME's media-keys schema, where the GNOME hotkeys are written
  gnome-settings-daemon-common
  xfconf libxfconf-0-3 python3-dbusmock mate-desktop-common cinnamon-desktop-data
  # the stand-in plasmashell runs the desktop scripts it is sent under node;
  # the KDE wallpaper is also tested against the real plasmashell
  nodejs plasma-workspace plasma-desktop
  # KDE's global shortcut service (kglobalaccel5), for the KDE hotkeys
  libkf5globalaccel-bin
  # each desktop's own wallpaper program, for tests/desktops
  xfdesktop4 pcmanfm-qt caja nemo dconf-cli sway swaybg grim passwd
  # a standard WebSocket server, to check the sync client's handshake against
  python3-websockets
  # a window manager for trying the planner under Xvfb by hand, and for the
  # desktop editing tests with another program, the sync server's database
  # and a network namespace of their own
  openbox xterm sqlite3 iproute2
  # the Windows platform calls: cross-compiled, and tested under Wine
  mingw-w64 wine wine64
  # Debian packages: cpack's dependency scan, their checks, the release signature
  dpkg-dev lintian desktop-file-utils file openssl
  # the exposure score of the sync server's service (systemd-analyze security)
  systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Installing ${missing[*]} needs root; run this script as root (or with sudo)." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
