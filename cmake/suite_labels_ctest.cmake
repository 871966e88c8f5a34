# Read by CTest, after the tests that gtest_discover_tests found in the
# program quorbel_label_target (see cmake/suite_labels.cmake): gives the
# label quorbel_label to each of its tests "SUITE.NAME" whose SUITE is one of
# quorbel_label_suites, replacing any other label of theirs. When the program
# is built and a suite named is not among its tests, CTest stops here with an
# error, so that a suite renamed or gone does not leave the label unnoticed.
# (A program not built yet has no list of tests, and nothing is labelled.)
set(quorbel_label_missing ${quorbel_label_suites})
foreach(quorbel_label_test IN LISTS ${quorbel_label_target}_TESTS)
  string(REGEX REPLACE "\\..*" "" quorbel_label_suite "${quorbel_label_test}")
  list(FIND quorbel_label_suites "${quorbel_label_suite}" quorbel_label_at)
  if(NOT quorbel_label_at EQUAL -1)
    set_tests_properties("${quorbel_label_test}" PROPERTIES LABELS "${quorbel_label}")
    list(REMOVE_ITEM quorbel_label_missing "${quorbel_label_suite}")
  endif()
endforeach()
if(DEFINED ${quorbel_label_target}_TESTS AND quorbel_label_missing)
  message(FATAL_ERROR "${quorbel_label_given_in} gives the label ${quorbel_label} to suites "
                      "that ${quorbel_label_target} does not have: ${quorbel_label_missing}")
endif()
