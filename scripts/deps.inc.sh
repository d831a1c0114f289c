# Shared by the scripts: install_missing installs the Debian packages named in "$@" that are missing.
install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-qpa-plugins libgl-dev libgtest-dev libgmock-dev)
# What scripts/package.sh needs: the program's build without the suite, the package tools (file
# and dpkg-dev for the dependencies of the program) and lintian.
PACKAGE_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev dpkg-dev file lintian)
# The fonts that the suite lays the windows out in, and Python for the load tool's checks.
TEST_PACKAGES=(fonts-dejavu-core fonts-urw-base35 python3)
# nginx's stream module: the suite's real receiver of the PROXY header.
TEST_PACKAGES+=(nginx-light libnginx-mod-stream)
