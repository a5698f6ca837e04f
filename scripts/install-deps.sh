#!/usr/bin/env bash
# Installs the Debian bookworm packages that building, running and testing Halvero need.
# Usage: scripts/install-deps.sh [build|test]   (test = build + the test peers and tools)
# Runs apt only when something is missing, so repeated runs cost a second.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build ccache pkg-config git python3 ca-certificates patch
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev libboost-program-options1.81-dev
  libboost-system1.81-dev libboost-filesystem1.81-dev libnghttp2-dev libssl-dev nlohmann-json3-dev
  libyaml-cpp-dev libpugixml-dev libbrotli-dev zlib1g-dev libsecret-1-dev libprotobuf-dev libprotoc-dev
  protobuf-compiler libsodium-dev libgtk-3-dev libwebkit2gtk-4.1-dev libicu-dev libidn2-dev
  libsimdjson-dev
)
test_packages=(
  libgtest-dev libgmock-dev chromium openssl
  clang-14 libclang-rt-14-dev
  xvfb xauth x11-utils imagemagick webkit2gtk-driver
  nginx curl nghttp2-server python3-h2 squid tinyproxy microsocks
  lighttpd apache2-utils python3-botocore python3-oauthlib dbus gnome-keyring libsecret-tools time
)

if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi

wanted=("${build_packages[@]}")
if [[ "${1:-build}" == test ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The interface is built with Node.js 20.19 or newer. Debian's own nodejs is older; these
# machines ship a newer one, so apt is only the last resort.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends nodejs npm
fi
node -e 'const [a,b]=process.versions.node.split(".").map(Number); if (a<20||(a===20&&b<19)) { console.error("Node.js "+process.versions.node+" is too old: the interface needs 20.19 or newer"); process.exit(1) }'
