# The Debian package: the tools folder in /opt/quorbel and a launcher in
# /usr/bin. `cpack -G DEB` in a build tree makes
# quorbel-agent_<version>_<arch>.deb.

set(QUORBEL_INSTALL_DIR /opt/quorbel)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${QUORBEL_INSTALL_DIR} CACHE PATH "Where the tools folder goes" FORCE)
endif()

# The launcher starts the agent by its full path, so that its tools folder is
# the installed one. A plain `cmake --install` leaves it out, so that an
# install into another folder writes nothing outside that folder; the package
# has it (or `cmake --install BUILD --component launcher`).
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorbel-agent.in ${CMAKE_BINARY_DIR}/launcher/quorbel-agent
               @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/launcher/quorbel-agent DESTINATION /usr/bin
        COMPONENT launcher EXCLUDE_FROM_ALL)

# Every install rule, whatever its component, goes into the one package.
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The launcher's destination is absolute: install into a staging DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${QUORBEL_INSTALL_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUORBEL_INSTALL_DIR})

set(CPACK_PACKAGE_NAME quorbel-agent)
set(CPACK_PACKAGE_VERSION ${QUORBEL_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorbel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lets the Quorbel web page work with Android devices and the emulator")
set(CPACK_PACKAGE_DESCRIPTION
    "The Quorbel agent serves a browser-based Android development page on\n\
127.0.0.1:8004 and runs adb and the emulator scripts of its tools folder,\n\
${QUORBEL_INSTALL_DIR}, for it. Start it with quorbel-agent; Ctrl-C stops it.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_NAME quorbel-agent)
set(QUORBEL_PACKAGE_MAINTAINER "Quorbel developers <dev@quorbel.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORBEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adb)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
