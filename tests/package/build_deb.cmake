# Makes the Debian package of a build tree into a fresh folder, as
# `cpack -G DEB` does in the build tree itself.
#   cmake -DCPACK=cpack -DBUILD_DIR=<build tree> -DOUT=<folder> -P build_deb.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(
  COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}
  WORKING_DIRECTORY ${BUILD_DIR}
  RESULT_VARIABLE result
  TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed: ${result}")
endif()
