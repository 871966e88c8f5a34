# debian/changelog carries the package's version too: it must be the one
# config/config.hpp holds (read by cmake/version.cmake into QUORBEL_VERSION),
# or the package would say another version than the agent it holds.
# Included by CMakeLists.txt; also runs alone (the tests give it another
# changelog):
#   cmake [-DQUORBEL_DEBIAN_CHANGELOG=FILE] -P cmake/debian_version.cmake
if(NOT DEFINED QUORBEL_VERSION)
  include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
endif()
if(NOT DEFINED QUORBEL_DEBIAN_CHANGELOG)
  set(QUORBEL_DEBIAN_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
endif()
if(EXISTS ${QUORBEL_DEBIAN_CHANGELOG})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORBEL_DEBIAN_CHANGELOG})
  # The newest entry comes first: "quorbel-agent (26.255.0) unstable; urgency=medium".
  file(STRINGS ${QUORBEL_DEBIAN_CHANGELOG} QUORBEL_DEBIAN_TOP LIMIT_COUNT 1)
  if(NOT QUORBEL_DEBIAN_TOP MATCHES "^[^ ]+ \\(([^)]+)\\) ")
    message(FATAL_ERROR "debian/changelog: no version in its first line: ${QUORBEL_DEBIAN_TOP}")
  endif()
  # A Debian version is [epoch:]upstream[-revision]; this native package has
  # neither epoch nor revision, so the whole of it is the agent's version.
  if(NOT CMAKE_MATCH_1 STREQUAL QUORBEL_VERSION)
    message(FATAL_ERROR "debian/changelog says version ${CMAKE_MATCH_1}, config/config.hpp "
                        "says ${QUORBEL_VERSION}: add a debian/changelog entry (dch -v "
                        "${QUORBEL_VERSION}) or fix config/config.hpp")
  endif()
endif()
