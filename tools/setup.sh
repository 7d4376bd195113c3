#!/usr/bin/env bash
# Installs the build tools the project needs when they are missing (Debian).
# tools/setup.sh --fuzz also installs clang with its libFuzzer and sanitizer
# runtimes, for the fuzz targets.
set -euo pipefail
# seabios: the firmware images the machine falls back to and its boot tests use.
# dosfstools, mtools, xorriso, syslinux: build the test media and check the folder disk.
# libgtk-3-dev, libepoxy-dev: the window toolkit; xvfb, xauth, xdotool,
# x11-xkb-utils and the fonts: its tests under a virtual X server; openbox:
# the window manager of the full-screen and resize rows.
# binutils: objdump reads back the translator's host code in its tests.
# lld: the linker the build takes when it is there.
pkgs=(cmake ninja-build g++ binutils lld libgtest-dev libgmock-dev nasm seabios dosfstools mtools xorriso syslinux syslinux-common
      libsdl2-dev console-setup-linux
      libgtk-3-dev libepoxy-dev libgl1-mesa-dri xvfb xauth xdotool x11-xkb-utils openbox fonts-liberation2 fonts-dejavu-core)
[ "${1:-}" = "--fuzz" ] && pkgs+=(clang libclang-rt-dev)
need=()
for pkg in "${pkgs[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
