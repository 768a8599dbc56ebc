# The Debian package, made by CPack from the project's install rules
# (`make package`). Its dependencies are computed by dpkg-shlibdeps from the
# libraries the stripped binaries link; the maintainer scripts only refresh
# the menu's and the icon theme's caches.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nivra)
set(CPACK_PACKAGE_VENDOR Nivra)
set(CPACK_PACKAGE_CONTACT "Nivra <packages@nivra.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://nivra.app/)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "encrypted vault for files received from a phone
Nivra keeps the files you receive from your phone in one password-protected,
encrypted vault on your computer, and receives them over the local network:
the phone scans the QR code that Nivra shows, registers with a PIN and sends
its files over HTTPS. Every file is checked against its announced digest and
sealed with AES-256-GCM under a key of its own.
.
The package also holds nivra-send, which sends files to a receiving Nivra from
another computer's command line.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The page's type pictures in the file lists are emoji, and its text asks for
# Roboto; without the fonts the pictures show as empty boxes. The viewer's
# players need GStreamer's demuxers and decoders (MP4/H.264 through libav).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-color-emoji, fonts-roboto-unhinted, gstreamer1.0-plugins-good, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
