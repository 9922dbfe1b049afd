#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when they are missing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libsundials-dev libsuitesparse-dev
          libcli11-dev libfmt-dev nlohmann-json3-dev coinor-libipopt-dev googletest libgtest-dev
          libgmock-dev libbenchmark-dev locales gnuplot-nox
          pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest python3-scipy
          python3-pandas)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# A comma-decimal locale for the test that reads the data files under one
# (tests/sim/locale_test.cpp); generated from the locales package's sources.
if ! locale -a 2>/dev/null | grep -ix 'de_DE\.utf-\?8' >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: de_DE.UTF-8 could not be generated"
fi
