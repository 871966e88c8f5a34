# The version is written once, in config/config.hpp; the project's version
# (and so the package's) is read from there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../config/config.hpp QUORBEL_CONFIG_LINES
     REGEX "^inline constexpr .* (ANDROID_PLATFORM|COMPANION_VERSION|MINOR_VERSION|BUILD_EXTRAS) = ")
foreach(name ANDROID_PLATFORM COMPANION_VERSION MINOR_VERSION)
  set(value "")
  foreach(line IN LISTS QUORBEL_CONFIG_LINES)
    if(line MATCHES " ${name} = ([0-9]+);")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(value STREQUAL "")
    message(FATAL_ERROR "config/config.hpp: no integer ${name}")
  endif()
  set(QUORBEL_${name} ${value})
endforeach()
set(QUORBEL_BUILD_EXTRAS "")
foreach(line IN LISTS QUORBEL_CONFIG_LINES)
  if(line MATCHES " BUILD_EXTRAS = \"([^\"]*)\";")
    set(QUORBEL_BUILD_EXTRAS ${CMAKE_MATCH_1})
  endif()
endforeach()
# Three numbers for CMake; the full version text adds the extras, as the agent does.
set(QUORBEL_VERSION_NUMBERS
    "${QUORBEL_ANDROID_PLATFORM}.${QUORBEL_COMPANION_VERSION}.${QUORBEL_MINOR_VERSION}")
set(QUORBEL_VERSION "${QUORBEL_VERSION_NUMBERS}${QUORBEL_BUILD_EXTRAS}")
