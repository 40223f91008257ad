# Run by the fuzz build's tests fuzz_coverage_<target> (cmake -P): runs the libFuzzer program
# PROGRAM once over CORPUS (QUILLON_FUZZ_TARGET set to TARGET) and fails unless libFuzzer saw a
# function of one of the project's source files (src/) covered. A program whose code under test was
# built without the fuzzer's coverage sees its harness alone and fuzzes blind; an inline function
# of a header, compiled into the harness, does not count. Leaks are the fuzzing's to find, not
# this check's (the system's font library leaks at every start).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QUILLON_FUZZ_TARGET=${TARGET} ASAN_OPTIONS=detect_leaks=0 ${PROGRAM} -runs=0 -print_coverage=1 ${CORPUS}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result}):\n${output}")
endif()
string(REGEX MATCHALL "(^|\n)COVERED_FUNC:[^\n]*" covered "${output}")
set(seen 0)
foreach(line IN LISTS covered)
  # The path as the debug information gives it: absolute, or relative to the build folder.
  if(line MATCHES "[ /]src/[^ ]+\\.(c|cpp):[0-9]+$")
    math(EXPR seen "${seen} + 1")
  endif()
endforeach()
if(seen EQUAL 0)
  message(FATAL_ERROR "libFuzzer saw no code of src/ covered by ${TARGET}: "
                      "the code under test is not instrumented.\n${output}")
endif()
message(STATUS "${TARGET}: ${seen} functions of src/ covered")
