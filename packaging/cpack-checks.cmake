# Read by cpack for each package it makes. A Debian package holds a binary linked
# against the system's libraries, so that a fixed library reaches it with the
# library's own update; the static build is for copying onto a board by hand.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_KORVADE_STATIC)
    message(FATAL_ERROR "The Debian package is made from the shared build: "
                        "configure with -DKORVADE_STATIC=OFF, or run scripts/package.")
endif()
# The DOSBox launch script needs COMDRAIN.COM, which only nasm makes.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_KORVADE_COMDRAIN)
    message(FATAL_ERROR "The Debian package holds COMDRAIN.COM, which is assembled with "
                        "nasm: install nasm and configure again, or run scripts/package.")
endif()
