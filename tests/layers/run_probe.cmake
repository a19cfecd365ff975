# Builds one layer probe and checks its outcome: EXPECT is "compiles" or
# "fails"; a failure only counts when the compiler could not find HEADER.
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXPECT STREQUAL "compiles")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET}: including ${HEADER} should compile:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${TARGET}: including ${HEADER} compiled, but that layer must not see it")
else()
  # GCC and clang word it differently.
  string(FIND "${output}" "${HEADER}: No such file or directory" gccAt)
  string(FIND "${output}" "'${HEADER}' file not found" clangAt)
  if(gccAt EQUAL -1 AND clangAt EQUAL -1)
    message(FATAL_ERROR "${TARGET}: failed for another reason than the unreachable ${HEADER}:\n${output}")
  endif()
endif()
