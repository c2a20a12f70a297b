#!/usr/bin/env bash
# The kit's two commands:
#   ./kit.sh test   install what is missing, build, and run every test (RelWithDebInfo, then ASan + UBSan)
#   ./kit.sh demo [--headless]   build the launcher Brackwind and update a sample installation from a private
#                                nginx on 127.0.0.1: in a window when a display is available, else headless
#   ./kit.sh demo engine [...]   build and run the Engine's demo on its embedded default
#   ./kit.sh demo route [...]    build the route library's demo: a sample map, a ground route and a flight, as a PNG
#   ./kit.sh demo render [...]   build the renderer and draw its sample scene headless into a PNG
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

# Build tools, test and benchmark libraries, and the references the tests compare against (python3, iconv, Eigen, GLM,
# pugixml, xmllint, Info-ZIP zip and unzip).
PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev python3 libc-bin
          libeigen3-dev libglm-dev libpugixml-dev libxml2-utils zip unzip)
# The launcher: minizip and zlib, pkg-config to find minizip, OpenSSL (the MD5 benchmark's peer), and the tools its
# tests compare against (bsdtar, md5sum, openssl, diff, pgrep, the time-zone data).
PACKAGES+=(libminizip-dev zlib1g-dev pkg-config libssl-dev openssl libarchive-tools coreutils diffutils procps tzdata)
# The launcher's downloads: libcurl, and the servers its tests run on 127.0.0.1 (nginx, pyftpdlib, vsftpd, tinyproxy)
# with the curl command line as the benchmark's peer.
PACKAGES+=(libcurl4-openssl-dev curl nginx-light python3-pyftpdlib vsftpd tinyproxy)
# The launcher's window: GTK 3 with cairo and Pango, WebKitGTK for the news panes, the fonts of its texts (Arial's
# metrics, and the Chinese ones), and what its tests use: Xvfb, xdotool, and Python's PIL for an independent reading of
# the mask picture.
PACKAGES+=(libgtk-3-dev libwebkit2gtk-4.1-dev fonts-liberation2 fonts-wqy-microhei xvfb xdotool python3-pil)
# The launcher's button captions, read back from their pictures as a person would: the Tesseract OCR engine.
PACKAGES+=(tesseract-ocr tesseract-ocr-eng)
# The settings dialog's display modes: XRandR.
PACKAGES+=(libxrandr-dev libx11-dev)
# The network libraries: standalone asio (the echo benchmark's reference server) and binutils (addr2line, with which
# the crash-report test checks the stack walk).
PACKAGES+=(libasio-dev binutils)
# The renderer: OpenGL through libepoxy on EGL (Mesa llvmpipe, no display or GPU needed), libpng for pictures,
# FreeType and fontconfig for fonts, and its references (ImageMagick, pngfix, libsquish).
PACKAGES+=(libepoxy-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libpng-dev libpng-tools libfreetype-dev
           libfontconfig-dev imagemagick libsquish-dev)
# The route library's references: GEOS and Boost.Graph for the exact geodesic.
PACKAGES+=(libgeos-dev libboost-graph-dev)
# The fuzz targets (clang's libFuzzer) and the key-value benchmark's peer (RapidJSON).
PACKAGES+=(clang libclang-rt-14-dev rapidjson-dev)
# The block compressor's quality set: real photographs and textures (read from the installed package at test time).
PACKAGES+=(mate-backgrounds)
# The bitmap font's reference glyphs: GNU Unifont's hex file, from which the tests and the benchmark make a font file.
PACKAGES+=(unifont)
JOBS=$(nproc 2>/dev/null || echo 4)

# Packages whose servers the tests run as private copies of their own, with the system services they bring: the kit
# installs them without starting those services and leaves them disabled at boot.
SERVICES=(nginx-light:nginx vsftpd:vsftpd tinyproxy:tinyproxy)

# install_without_services <package...>: apt-get install with no service started meanwhile (the standard
# policy-rc.d answer 101, unless a policy is in place already), then the services of the packages above that this
# install brought disabled at boot and, should one run, stopped.
install_without_services() {
    local policy=/usr/sbin/policy-rc.d ours=""
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\n# kit.sh: no service starts while it installs packages.\nexit 101\n' > "$policy"
        chmod 755 "$policy"
        ours=$policy
        trap 'rm -f /usr/sbin/policy-rc.d' EXIT
    fi
    local status=0
    apt-get install -y --no-install-recommends "$@" || status=$?
    if [ -n "$ours" ]; then
        rm -f "$ours"
        trap - EXIT
    fi
    local entry package service p
    for entry in "${SERVICES[@]}"; do
        package=${entry%%:*} service=${entry#*:}
        for p in "$@"; do
            [ "$p" = "$package" ] || continue
            if command -v systemctl >/dev/null; then
                systemctl disable --quiet "$service" >/dev/null 2>&1 || true
                [ -d /run/systemd/system ] && { systemctl stop "$service" >/dev/null 2>&1 || true; }
            fi
            if command -v update-rc.d >/dev/null; then update-rc.d "$service" disable >/dev/null 2>&1 || true; fi
            echo "kit: $service installed for the tests, not started and disabled at boot"
        done
    done
    return $status
}

ensure_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "kit: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        install_without_services "${missing[@]}"
    else
        echo "kit: missing packages; run as root:"
        echo "  apt-get install -y --no-install-recommends ${missing[*]}"
        exit 1
    fi
}

# configure <dir> <extra cmake args...>
configure() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

build_and_test() {
    local dir=$1; shift
    echo "== $dir: configure and build"
    configure "$dir" "$@"
    cmake --build "$dir" -j "$JOBS"
    echo "== $dir: test"
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

# failure_digest <dir>: the first assertion or sanitizer lines of each test that failed in the last run there, short
# enough to stand at the end of a long log (where a reader that sees only the last lines still finds the cause).
failure_digest() {
    local dir=$1 failed=$1/Testing/Temporary/LastTestsFailed.log log=$1/Testing/Temporary/LastTest.log
    [ -s "$failed" ] && [ -f "$log" ] || return 0
    echo "kit: in $dir, why they failed:"
    awk -F: 'NR == FNR { sub(/^[0-9]+:/, ""); bad[$0] = 1; next }
        /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); on = (name in bad); left = 0; shown = 0; n = 0; next }
        !on { next }
        /^<end of output>$/ { if (!shown) { print "  " name ", its last lines:"; for (i = n - 3; i < n; ++i) if (i >= 0) print "    " tail[i % 4] }
                              on = 0; next }
        { tail[n++ % 4] = substr($0, 1, 150) }
        /: Failure$|ERROR: [A-Za-z]+Sanitizer|runtime error:|Segmentation fault/ { if (shown < 2) { left = 5; ++shown; print "  " name ":" } }
        left > 0 { print "    " substr($0, 1, 150); --left }' "$failed" "$log" | head -n 24
}

cmd=${1:-}
case "$cmd" in
    test)
        ensure_packages
        failed=()
        build_and_test build/rel -DCMAKE_BUILD_TYPE=RelWithDebInfo || failed+=(build/rel)
        # intercept_tls_get_addr=0: the leak checker of GCC 12 guesses the extent of a library's dynamic thread-local
        # block from the bytes before it; for libLLVM's (loaded by Mesa's llvmpipe) it reads the heap header there and
        # the check at exit crashes. Without the guess it still scans every thread's stack and static TLS.
        ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0} \
        UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        build_and_test build/asan -DCMAKE_BUILD_TYPE=Debug -DORIBANE_SANITIZE=ON -DORIBANE_BUILD_BENCH=OFF || failed+=(build/asan)
        if [ ${#failed[@]} -ne 0 ]; then
            for dir in "${failed[@]}"; do failure_digest "$dir"; done
            echo "kit: tests FAILED"
        else
            echo "kit: all tests passed"
        fi
        exit ${#failed[@]}
        ;;
    demo)
        ensure_packages
        configure build/rel -DCMAKE_BUILD_TYPE=RelWithDebInfo
        if [ "${2:-}" = engine ]; then
            cmake --build build/rel -j "$JOBS" --target engine_demo
            exec build/rel/engine/engine_demo "${@:3}"
        fi
        if [ "${2:-}" = route ]; then
            cmake --build build/rel -j "$JOBS" --target route_demo
            exec build/rel/route/route_demo "${@:3}"
        fi
        if [ "${2:-}" = render ]; then
            cmake --build build/rel -j "$JOBS" --target render_demo
            exec build/rel/render/demo/render_demo --out build/rel/render/demo/mirrolan_scene.png "${@:3}"
        fi
        cmake --build build/rel -j "$JOBS" --target Brackwind
        exec launcher/tools/demo.sh build/rel/launcher/Brackwind "${@:2}"
        ;;
    *)
        echo "usage: ./kit.sh test | demo [--headless] | demo engine|route|render [args...]" >&2
        exit 2
        ;;
esac
