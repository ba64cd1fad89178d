# Installation and the Debian package.
#
#   cmake --install build --strip               # the static build, under /usr/local
#   scripts/package                             # the Debian package, from the shared build
#
# The layout is Debian's: the program in bin/, its manual page gzipped in
# share/man/man1/, the README, the licence (as copyright), the example board and the
# launch scripts in share/doc/korvade/, the DOS program of the DOSBox launch script in
# share/korvade/. The package adds the Debian changelog and the Debian NEWS that an
# upgrade shows. The developers' notes in docs/ stay in the source.
include(GNUInstallDirs)

install(TARGETS korvade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install drops the compilers' .comment and .note sections too, as
# Debian's dh_strip does: they only name the tool chain.
if(CMAKE_STRIP)
    install(CODE "
if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:korvade>\"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endif()

# Debian ships manual pages and changelogs compressed with gzip -9; -n keeps the
# archive free of a time stamp, so two builds of one source give the same bytes.
# Arguments after the destination go to install().
find_program(KORVADE_GZIP gzip)
function(korvade_install_gzipped source installedName destination)
    if(KORVADE_GZIP)
        set(compressed ${PROJECT_BINARY_DIR}/gzipped/${installedName}.gz)
        add_custom_command(
            OUTPUT ${compressed}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gzipped
            COMMAND ${KORVADE_GZIP} -9 -n -c ${source} > ${compressed}
            DEPENDS ${source}
            COMMENT "Compressing ${installedName}"
            VERBATIM)
        string(MAKE_C_IDENTIFIER ${installedName} targetName)
        add_custom_target(korvade_gzip_${targetName} ALL DEPENDS ${compressed})
        install(FILES ${compressed} DESTINATION ${destination} ${ARGN})
    else()
        install(FILES ${source} DESTINATION ${destination} RENAME ${installedName} ${ARGN})
    endif()
endfunction()

korvade_install_gzipped(${PROJECT_SOURCE_DIR}/docs/korvade.1 korvade.1 ${CMAKE_INSTALL_MANDIR}/man1)

# The package's version is the project's version and the Debian revision of the
# newest changelog entry; a new project version needs a new entry first.
set(korvadeChangelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${korvadeChangelog})
file(STRINGS ${korvadeChangelog} korvadeNewestEntry LIMIT_COUNT 1)
if(NOT korvadeNewestEntry MATCHES "^korvade \\(([^()-]+)-([^()-]+)\\) ")
    message(FATAL_ERROR "${korvadeChangelog}: the first line names no version")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${korvadeChangelog}: the newest entry is for ${CMAKE_MATCH_1}, "
                        "the project is ${PROJECT_VERSION}; add an entry for it")
endif()
set(korvadeDebianRevision ${CMAKE_MATCH_2})

# The README, and the licence in the machine-readable form Debian reads.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Debian changelog and NEWS go into the package alone, as the component "debian"
# that a plain install leaves out.
korvade_install_gzipped(${korvadeChangelog} changelog.Debian ${CMAKE_INSTALL_DOCDIR}
                        COMPONENT debian EXCLUDE_FROM_ALL)
korvade_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/NEWS.Debian NEWS.Debian
                        ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# The example board, and the launch scripts (examples/launch/*.sh), which a sysop
# copies and adapts: as examples under share/doc they are not executable, as Debian
# wants.
set(korvadeExampleModes
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/board)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/board
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples ${korvadeExampleModes})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/launch)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/launch
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples ${korvadeExampleModes}
            FILES_MATCHING PATTERN "*.sh" PATTERN "*.asm")
endif()
# The DOS program that the DOSBox launch script runs where it is installed, not among
# the examples: a script may use it in place. A DOS program is the same on every host.
if(KORVADE_COMDRAIN)
    install(FILES ${KORVADE_COMDRAIN} DESTINATION ${CMAKE_INSTALL_DATADIR}/korvade
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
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
# Everything a plain install puts in, and the component "debian" besides.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/" "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
# Directories made by the package are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Read by cpack itself: it refuses to package the static build.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-checks.cmake)
set(CPACK_KORVADE_STATIC ${KORVADE_STATIC})
set(CPACK_KORVADE_COMDRAIN "${KORVADE_COMDRAIN}")

set(CPACK_DEBIAN_PACKAGE_NAME korvade)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${korvadeDebianRevision})
# Communication: the program sits between a bulletin board and its doors.
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVADE_MAINTAINER})
# The project has no home page, so the package names none.
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# CPack puts the summary above this as the Description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KORVADE is run by a bulletin board just before an RBBS door program
starts. It reads its own six-line settings file and the CALLINFO.BBS
caller file that the WILDCAT board writes, and writes the twelve-line
RBBS door file DORINFOn.DEF, the drop file that the door reads. It
keeps the DOS program's behaviour byte for byte: DOS paths and line
ends, the sign-on box and the console lines; its exit status tells a
failed conversion from a good one, so that a door launch script can
stop in time.")
# The package holds the shared build; its Depends are read from the binary. What the
# DOSBox launch script runs is suggested only: korvade itself needs neither.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox, socat")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
