# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# The layout is Debian's: the program in bin/, its manual page gzipped in
# share/man/man1/, the README and the example board in share/doc/korvade/.
include(GNUInstallDirs)

install(TARGETS korvade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships manual pages compressed; -n keeps the archive free of a time
# stamp, so two builds of one source give the same bytes.
set(korvadeManPage ${PROJECT_SOURCE_DIR}/docs/korvade.1)
find_program(KORVADE_GZIP gzip)
if(KORVADE_GZIP)
    set(korvadeManPageGz ${PROJECT_BINARY_DIR}/docs/korvade.1.gz)
    add_custom_command(
        OUTPUT ${korvadeManPageGz}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
        COMMAND ${KORVADE_GZIP} -9 -n -c ${korvadeManPage} > ${korvadeManPageGz}
        DEPENDS ${korvadeManPage}
        COMMENT "Compressing the manual page"
        VERBATIM)
    add_custom_target(korvade_man_page ALL DEPENDS ${korvadeManPageGz})
    install(FILES ${korvadeManPageGz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    install(FILES ${korvadeManPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/board)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/board
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

set(KORVADE_MAINTAINER "KORVADE maintainers <maintainers@korvade.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvade)
set(CPACK_PACKAGE_VENDOR "Varnelhollow BBS")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVADE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WILDCAT caller file to RBBS door file converter")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories made by the package are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_NAME korvade)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVADE_MAINTAINER})
# CPack puts the summary above this as the Description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KORVADE is run by a bulletin board just before an RBBS door program
starts. It reads its own six-line settings file and the CALLINFO.BBS
caller file that the WILDCAT board writes, and writes the twelve-line
RBBS door file DORINFOn.DEF for the door. It keeps the DOS program's
behaviour byte for byte: DOS paths and line ends, the sign-on box and
the console lines; its exit status tells a failed conversion from a
good one, so that a door launch script can stop in time.")
# The dependencies are read from the binary. The release build links
# statically, so the list may well be empty.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
