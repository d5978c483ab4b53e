# The Debian package hum_<version>-1_<arch>.deb, built by `make package`:
# /usr/bin/hum, the compressed manual page and the copyright file in
# Debian's machine-readable form, with the library dependencies that
# dpkg-shlibdeps finds in the binary.

set(HUM_MAINTAINER "hum developers <hum@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

# The copyright file: the licence text of LICENSE under the name Debian
# gives the MIT licence (Expat), each line indented by one blank and empty
# lines written as " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE HUM_LICENSE_TEXT)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" HUM_COPYRIGHT_LINE "${HUM_LICENSE_TEXT}")
set(HUM_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${HUM_LICENSE_TEXT}" "Permission" HUM_PERMISSION_AT)
string(SUBSTRING "${HUM_LICENSE_TEXT}" ${HUM_PERMISSION_AT} -1 HUM_LICENSE_BODY)
string(STRIP "${HUM_LICENSE_BODY}" HUM_LICENSE_BODY)
string(REPLACE "\n\n" "\n.\n" HUM_LICENSE_BODY "${HUM_LICENSE_BODY}")
string(REPLACE "\n" "\n " HUM_LICENSE_BODY "${HUM_LICENSE_BODY}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: hum\n"
     "Upstream-Contact: ${HUM_MAINTAINER}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${HUM_COPYRIGHT}\n"
     "License: Expat\n"
     " ${HUM_LICENSE_BODY}\n")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${HUM_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dequantizer (humanizer) for Standard MIDI Files")
set(CPACK_PACKAGE_DESCRIPTION
    "hum gives a Standard MIDI File of format 0 or 1 whose notes sit exactly on
the grid a human feel: it moves note events a few ticks earlier or later,
always steering back towards the original timeline, spreads note-on
velocities and, rarely, shifts a note by a semitone or two. Every other
event is copied unchanged. The input is kept under the extension OLD.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HUM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
