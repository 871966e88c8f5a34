# quorbel_label_suites(TARGET LABEL SUITE...): gives the CTest label LABEL to
# the tests of the GoogleTest program TARGET whose suite is one of SUITE, for
# a program where only some suites take the label (where all do,
# gtest_discover_tests(... PROPERTIES LABELS LABEL) says it). Call it after
# gtest_discover_tests(TARGET), in the same folder.
#
# The tests have names only once the program is built and has listed them,
# so the labels are given as CTest reads the tests: a file of the build tree,
# read after the discovered tests, hands TARGET, LABEL and the suites to
# cmake/suite_labels_ctest.cmake.
function(quorbel_label_suites target label)
  set(suites ${ARGN})
  if(NOT suites)
    message(FATAL_ERROR "quorbel_label_suites(${target} ${label}): no suite named")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_label_${label}.cmake)
  file(WRITE ${file}
    "set(quorbel_label_target \"${target}\")\n"
    "set(quorbel_label \"${label}\")\n"
    "set(quorbel_label_suites \"${suites}\")\n"
    "set(quorbel_label_given_in \"${CMAKE_CURRENT_LIST_FILE}\")\n"
    "include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/suite_labels_ctest.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
