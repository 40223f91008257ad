# quillon_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [LABELS <labels...>]
#                  [TEST_PREFIX <prefix>])
#
# TEST_PREFIX goes before every CTest name of the program, for a program that runs the same
# test sources as another one (against another backend, say).
# LABELS threads marks a program whose tests exercise threads: the tsan preset runs those.
# With QUILLON_ONE_PROCESS_TESTS (the asan preset) such a program is also one CTest entry,
# <name>_all_in_one_process, labelled one-process.
#
# One GoogleTest program per folder. Each test case becomes its own CTest entry so
# ctest can run them in parallel; discovery happens when ctest runs, not at build time,
# so building never needs a display or a device.

option(QUILLON_ONE_PROCESS_TESTS "Also run each threaded test program whole, in one process" OFF)

# Qt's test library as the test programs use it. Linking Qt6::Test itself would add
# QT_TESTCASE_SOURCEDIR and QT_TESTCASE_BUILDDIR (absolute paths of this checkout, read only by
# QFINDTESTDATA, which no test uses) to every test file's compile line: a clone in another
# folder could then reuse none of the compiler cache's direct entries for the test files.
function(quillon_qt_test_target)
  if(TARGET quillon_qt_test)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_library(quillon_qt_test INTERFACE)
  target_link_libraries(quillon_qt_test INTERFACE $<TARGET_FILE:Qt6::Test> Qt6::Core)
  target_include_directories(quillon_qt_test SYSTEM INTERFACE
                             $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(quillon_qt_test INTERFACE QT_TESTLIB_LIB)
endfunction()

# What every test program shares, built once for all of them: the sanitizer settings, the plain
# fork for children, and the precompiled GoogleTest and Qt core headers (in every test file).
# One precompiled header instead of one per program saves minutes of a cold build. The header
# is only valid with the programs' own code settings: a program that changes -f/-m options
# or the language standard gets "-Winvalid-pch" warnings and compiles the headers itself.
function(quillon_test_common_target)
  if(TARGET quillon_test_common)
    return()
  endif()
  add_library(quillon_test_common OBJECT ${PROJECT_SOURCE_DIR}/src/app/TsanSuppressions.cpp
              ${PROJECT_SOURCE_DIR}/tests/support/PlainForkForChildren.cpp)
  target_link_libraries(quillon_test_common PRIVATE quillon_test_support Qt6::Core)
  target_precompile_headers(quillon_test_common PRIVATE <gtest/gtest.h> <QString> <QByteArray> <QVariant> <QList>)
  set_target_properties(quillon_test_common PROPERTIES AUTOMOC OFF)
endfunction()

function(quillon_add_test name)
  cmake_parse_arguments(ARG "GUI" "TEST_PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  # Every test program reads the one set of sanitizer suppressions and starts its children
  # with a plain fork in tsan builds (both unused otherwise).
  quillon_qt_test_target()
  quillon_test_common_target()
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:quillon_test_common>)
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE quillon_test_support_gui)
  else()
    target_link_libraries(${name} PRIVATE quillon_test_support)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillon_qt_test)
  target_precompile_headers(${name} REUSE_FROM quillon_test_common)
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  set(prefix)
  if(ARG_TEST_PREFIX)
    set(prefix TEST_PREFIX "${ARG_TEST_PREFIX}")
  endif()
  gtest_discover_tests(${name}
    ${prefix}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # One value per property: the discovery script flattens the list, so a list-valued
    # property here would shift every property after it.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 ${labels})
  # The whole program in one process as well: what one test leaves in process-wide state (a
  # freed object, a flag, a cache) meets the tests after it, as it would meet a person's
  # second device in one run. Only for programs whose tests use threads, like the tsan preset.
  if(QUILLON_ONE_PROCESS_TESTS AND "threads" IN_LIST ARG_LABELS)
    add_test(NAME ${name}_all_in_one_process COMMAND ${name})
    set_tests_properties(${name}_all_in_one_process PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                         TIMEOUT 7200 LABELS one-process)
  endif()
endfunction()

# quillon_fuzz_instrument(<targets...>)
#
# With QUILLON_FUZZ, compiles each of the project's own libraries among <targets>, every library
# of the project they link and every module they load at run time (the modules a library
# depends on, as the import depends on its document readers), with the fuzzer's coverage
# instrumentation and the fuzzed libraries' sanitizers (QUILLON_FUZZ_SANITIZE). libFuzzer only
# sees branches of instrumented code: a target whose code under test sits in an uninstrumented
# library runs blind, its coverage counting the harness alone. The fuzz targets below call it
# for their LIBS.
function(quillon_fuzz_instrument)
  if(NOT QUILLON_FUZZ)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    get_target_property(done ${target} QUILLON_FUZZ_INSTRUMENTED)
    if(imported OR done OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      continue()
    endif()
    set_target_properties(${target} PROPERTIES QUILLON_FUZZ_INSTRUMENTED ON)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,${QUILLON_FUZZ_SANITIZE})
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(linked)
      # Generator expressions name nothing this walk can follow; the plain names are enough.
      list(FILTER linked EXCLUDE REGEX "\\$<")
      quillon_fuzz_instrument(${linked})
    endif()
    get_target_property(dependencies ${target} MANUALLY_ADDED_DEPENDENCIES)
    foreach(dependency IN LISTS dependencies)
      if(TARGET ${dependency})
        get_target_property(dependency_type ${dependency} TYPE)
        if(dependency_type STREQUAL "MODULE_LIBRARY")
          quillon_fuzz_instrument(${dependency})
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# quillon_add_fuzz_coverage_test(<target> <program> <corpus>)
#
# In the fuzz build, the test fuzz_coverage_<target>: libFuzzer, run once over the corpus, sees
# code of src/ covered (cmake/FuzzCoverageCheck.cmake), so the target does not fuzz blind.
function(quillon_add_fuzz_coverage_test target program corpus)
  add_test(NAME fuzz_coverage_${target}
           COMMAND ${CMAKE_COMMAND} -DTARGET=${target} -DPROGRAM=$<TARGET_FILE:${program}> -DCORPUS=${corpus}
                   -P ${PROJECT_SOURCE_DIR}/cmake/FuzzCoverageCheck.cmake)
endfunction()

# quillon_add_fuzz_target(<name> SOURCES <files...> LIBS <targets...> CORPUS <fixture folder>
#                         [DEFINITIONS <defines...>])
#
# A libFuzzer entry point whose corpus (seeds and saved crash inputs, committed under
# tests/fixtures) every normal test run replays through a plain driver, so a crash input found
# once stays a regression test. With QUILLON_FUZZ (clang) the libFuzzer program <name>_fuzz
# is built as well, and the libraries it links are instrumented (quillon_fuzz_instrument).
function(quillon_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  target_compile_definitions(${name}_replay PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} Qt6::Core)
  add_test(NAME fuzz_replay_${name}
           COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/tests/fixtures/${ARG_CORPUS})
  if(QUILLON_FUZZ)
    add_executable(${name}_fuzz ${ARG_SOURCES})
    target_compile_definitions(${name}_fuzz PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_LIBS} Qt6::Core)
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    quillon_fuzz_instrument(${ARG_LIBS})
    quillon_add_fuzz_coverage_test(${name} ${name}_fuzz ${PROJECT_SOURCE_DIR}/tests/fixtures/${ARG_CORPUS})
  endif()
endfunction()

# quillon_add_fuzz_group(<program> TARGETS <names...> SOURCES <files...> LIBS <targets...>
#                        CORPUS <fixture folder>)
#
# Several fuzz entry points of one subsystem in one program, so the normal build links one
# replay program for all of them instead of one each. The program's LLVMFuzzerTestOneInput
# picks the entry point by name (fuzzTargetName() in tests/support/FuzzTargetName.h, from the
# QUILLON_FUZZ_TARGET environment variable); each target's corpus is <fixture folder>/<name>,
# replayed as fuzz_replay_<name>. With QUILLON_FUZZ (clang) the libFuzzer program
# <program>_fuzz is built too (its libraries instrumented as above): run it with
# QUILLON_FUZZ_TARGET set. SANITIZE names the
# sanitizers it is built with beside the fuzzer's own (default address,undefined; a target that
# measures time names fewer, since AddressSanitizer's allocator slows Qt many times over).
function(quillon_add_fuzz_group program)
  cmake_parse_arguments(ARG "" "CORPUS;SANITIZE" "TARGETS;SOURCES;LIBS" ${ARGN})
  if(NOT DEFINED ARG_SANITIZE)
    set(ARG_SANITIZE "address,undefined")
  endif()
  set(sanitizers "fuzzer")
  if(ARG_SANITIZE)
    set(sanitizers "fuzzer,${ARG_SANITIZE}")
  endif()
  add_executable(${program}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
  target_include_directories(${program}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${program}_replay PRIVATE ${ARG_LIBS} Qt6::Core)
  foreach(target IN LISTS ARG_TARGETS)
    add_test(NAME fuzz_replay_${target}
             COMMAND ${program}_replay ${PROJECT_SOURCE_DIR}/tests/fixtures/${ARG_CORPUS}/${target})
    set_tests_properties(fuzz_replay_${target} PROPERTIES ENVIRONMENT "QUILLON_FUZZ_TARGET=${target}")
  endforeach()
  if(QUILLON_FUZZ)
    add_executable(${program}_fuzz ${ARG_SOURCES})
    target_include_directories(${program}_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(${program}_fuzz PRIVATE ${ARG_LIBS} Qt6::Core)
    target_compile_options(${program}_fuzz PRIVATE -fsanitize=${sanitizers} -fno-sanitize-recover=undefined)
    target_link_options(${program}_fuzz PRIVATE -fsanitize=${sanitizers})
    quillon_fuzz_instrument(${ARG_LIBS})
    foreach(target IN LISTS ARG_TARGETS)
      quillon_add_fuzz_coverage_test(${target} ${program}_fuzz ${PROJECT_SOURCE_DIR}/tests/fixtures/${ARG_CORPUS}/${target})
    endforeach()
  endif()
endfunction()
