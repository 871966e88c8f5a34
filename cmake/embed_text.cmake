# quorbel_embed_text(TARGET SOURCE file NAME name HEADER header
#                    [CHECK command...]): builds the file SOURCE (a path of
# the source tree) into the library TARGET as quorbel::NAME, the
# std::string_view that HEADER declares, holding the file's bytes as they
# are. cmake/text_to_cpp.cmake writes it out as a C++ source in the build
# tree whenever SOURCE changes. With CHECK, the build first runs
# "command... SOURCE", and a file that the command finds wrong fails the
# build.
function(quorbel_embed_text target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;NAME;HEADER" "CHECK")
  if(NOT arg_SOURCE OR NOT arg_NAME OR NOT arg_HEADER OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorbel_embed_text(${target} ${ARGN}): "
                        "SOURCE, NAME and HEADER, and nothing else but CHECK")
  endif()
  set(input ${PROJECT_SOURCE_DIR}/${arg_SOURCE})
  set(output ${PROJECT_BINARY_DIR}/embedded/${arg_SOURCE}.cpp)
  set(check "")
  if(arg_CHECK)
    set(check COMMAND ${arg_CHECK} ${input})
  endif()
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/text_to_cpp.cmake)
  add_custom_command(
    OUTPUT ${output}
    ${check}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DNAMED_AS=${arg_SOURCE} -DOUTPUT=${output}
            -DNAME=${arg_NAME} -DHEADER=${arg_HEADER} -P ${script}
    DEPENDS ${input} ${script}
    COMMENT "Embedding ${arg_SOURCE} as ${arg_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
