# Test programs are Windows executables run under Wine, each suite in a prefix
# of its own (cmake/wine-run.sh). Labels name the subsystem so that
# `ctest -L params` runs one subsystem. Every test program is compiled with
# UU_PROJECT_VERSION, the project's version as text ("5.7.4.1606").
set(UU_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")

# uu_add_wine_test(NAME name LABEL label SOURCES ... [LIBRARIES ...] [TIMEOUT s]
#                  [NO_GTEST_MAIN] [ARGS ...] [CASES Suite.Case ...])
# With CASES, each named GoogleTest case is a test of its own, run in a fresh
# prefix (a fresh machine), so that ctest can run them in parallel.
function(uu_add_wine_test)
  cmake_parse_arguments(T "NO_GTEST_MAIN" "NAME;LABEL;TIMEOUT" "SOURCES;LIBRARIES;ARGS;CASES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE uu_options ${T_LIBRARIES})
  if(T_NO_GTEST_MAIN)
    target_link_libraries(${T_NAME} PRIVATE deps_gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE deps_gmock_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE UU_PROJECT_VERSION="${PROJECT_VERSION}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_CASES)
    add_test(NAME ${T_NAME}
             COMMAND ${UU_WINE_RUN} ${T_NAME} $<TARGET_FILE:${T_NAME}> ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  foreach(_case IN LISTS T_CASES)
    set(_test "${T_NAME}.${_case}")
    add_test(NAME ${_test}
             COMMAND ${UU_WINE_RUN} ${_test} $<TARGET_FILE:${T_NAME}> --gtest_filter=${_case} ${T_ARGS})
    set_tests_properties(${_test} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  endforeach()
endfunction()
