#!/usr/bin/env bash
# Installs what is missing, builds the Debian package of Ferrolink in build-deb/ and checks it
# with lintian, which must find no error. Install the result with
#   apt-get install ./build-deb/ferrolink_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.inc.sh

install_missing "${PACKAGE_PACKAGES[@]}"

dir=build-deb
rm -rf "$dir"
# Debian's flags for packages: -O2, and the hardening that lintian looks for (fortified
# functions, stack protector, read-only relocations bound at start-up). CMake reads no
# CPPFLAGS, so they join CXXFLAGS. No build type, so that nothing overrides them; no suite.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF
cmake --build "$dir" --target ferrolink
(cd "$dir" && cpack)

debs=("$dir"/ferrolink_*.deb)
deb=${debs[0]}
echo "--- lintian $deb"
lintian --fail-on error --info "$deb"
echo "built $deb"
