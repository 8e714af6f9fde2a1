# Test programs are Windows executables that CTest runs under Wine through
# cmake/wine-run.sh, their cross-compiling emulator: each run on a fresh Wine
# prefix of its own, a fresh machine. Labels name the subsystem so that
# `ctest -L params` runs one subsystem. Every test program is compiled with
# UU_PROJECT_VERSION, the project's version as text ("5.7.4.1606").
include(GoogleTest)
set(UU_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")

# uu_add_wine_test(NAME name LABEL label SOURCES ... [LIBRARIES ...] [TIMEOUT s]
#                  [NO_GTEST_MAIN] [ARGS ...] [EACH_CASE [CASES filter]])
# Builds a GoogleTest program and runs it whole as the test NAME. With
# EACH_CASE, CTest lists the program's cases itself before it runs tests (and
# again whenever the program was rebuilt), under Wine, and runs each case as
# the test NAME.Suite.Case on a fresh machine of its own, so that no case can
# be left out and ctest can run cases in parallel; CASES, a GoogleTest filter,
# narrows which. Such a run passes only when it reports exactly one passed
# test; a case that skips itself is reported as skipped.
function(uu_add_wine_test)
  cmake_parse_arguments(T "NO_GTEST_MAIN;EACH_CASE" "NAME;LABEL;TIMEOUT;CASES" "SOURCES;LIBRARIES;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE uu_options ${T_LIBRARIES})
  if(T_NO_GTEST_MAIN)
    target_link_libraries(${T_NAME} PRIVATE deps_gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE deps_gmock_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE UU_PROJECT_VERSION="${PROJECT_VERSION}")
  if(CMAKE_CROSSCOMPILING)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${UU_WINE_RUN}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_target_properties(${T_NAME} PROPERTIES UU_TEST_LABEL "${T_LABEL}" UU_TEST_TIMEOUT ${T_TIMEOUT}
                                             UU_TEST_ARGS "${T_ARGS}")
  if(NOT T_EACH_CASE)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  if(NOT T_CASES)
    set(T_CASES "*")
  endif()
  _uu_discover_cases(${T_NAME} "${T_CASES}")
endfunction()

# uu_add_wine_cases(TARGET CASES filter RUNNER command...)
# More cases of a program added with EACH_CASE, each run through RUNNER
# instead: a command that takes the program and its arguments as
# cmake/wine-run.sh does, and the cases are listed through it too.
function(uu_add_wine_cases TARGET)
  cmake_parse_arguments(C "" "CASES" "RUNNER" ${ARGN})
  get_target_property(_emulator ${TARGET} CROSSCOMPILING_EMULATOR)
  set_target_properties(${TARGET} PROPERTIES CROSSCOMPILING_EMULATOR "${C_RUNNER}")
  _uu_discover_cases(${TARGET} "${C_CASES}")
  set_target_properties(${TARGET} PROPERTIES CROSSCOMPILING_EMULATOR "${_emulator}")
endfunction()

# uu_set_case_properties(TARGET CASES Suite.Case... PROPERTIES name value...)
# Test properties for cases of a program added with EACH_CASE, by case name,
# once the cases are discovered: CTest stops with an error when a named case
# was not discovered, so that a renamed case cannot lose them unnoticed.
function(uu_set_case_properties TARGET)
  cmake_parse_arguments(P "" "" "CASES;PROPERTIES" ${ARGN})
  get_target_property(_lists ${TARGET} UU_CASE_LISTS)
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_case_properties.cmake")
  get_property(_written TARGET ${TARGET} PROPERTY UU_CASE_PROPERTIES SET)
  if(NOT _written)
    file(WRITE "${_file}" "# Properties of discovered cases (uu_set_case_properties).\n")
    set_property(TARGET ${TARGET} PROPERTY UU_CASE_PROPERTIES "${_file}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
  endif()
  set(_discovered)
  foreach(_list IN LISTS _lists)
    string(APPEND _discovered " \${${_list}}")
  endforeach()
  set(_tests)
  foreach(_case IN LISTS P_CASES)
    string(APPEND _tests " [==[${TARGET}.${_case}]==]")
  endforeach()
  set(_properties)
  foreach(_item IN LISTS P_PROPERTIES)
    string(APPEND _properties " [==[${_item}]==]")
  endforeach()
  file(APPEND "${_file}"
    "set(_discovered${_discovered})\n"
    "foreach(_test IN ITEMS${_tests})\n"
    "  list(FIND _discovered \"\${_test}\" _found)\n"
    "  if(_found EQUAL -1)\n"
    "    message(FATAL_ERROR \"\${_test}: no such case was discovered (uu_set_case_properties in ${CMAKE_CURRENT_LIST_FILE})\")\n"
    "  endif()\n"
    "endforeach()\n"
    "set_tests_properties(${_tests} PROPERTIES${_properties})\n")
endfunction()

# Lists the cases of TARGET matching FILTER through its emulator, each a test.
function(_uu_discover_cases TARGET FILTER)
  get_target_property(_label ${TARGET} UU_TEST_LABEL)
  get_target_property(_timeout ${TARGET} UU_TEST_TIMEOUT)
  get_target_property(_args ${TARGET} UU_TEST_ARGS)
  get_property(_count TARGET ${TARGET} PROPERTY UU_CASE_LISTS)
  list(LENGTH _count _count)
  set(_list "${TARGET}_CASES_${_count}")
  set_property(TARGET ${TARGET} APPEND PROPERTY UU_CASE_LISTS ${_list})
  # Named rows stay as named (NO_PRETTY_VALUES): "Rows/Test.Case/row_name".
  # Listing starts Wine on a fresh prefix, which takes a few seconds on a
  # loaded machine.
  gtest_discover_tests(${TARGET}
    TEST_PREFIX "${TARGET}."
    TEST_FILTER "${FILTER}"
    TEST_LIST ${_list}
    EXTRA_ARGS ${_args}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES LABELS "${_label}" TIMEOUT ${_timeout}
               PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
endfunction()
