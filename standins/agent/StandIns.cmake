# uu_add_standin_agent(<prefix> VERSION a.b.c.d [OUTPUT_DIRECTORY dir])
#
# Builds the full set of stand-ins for the agent's programs, each carrying a
# VERSIONINFO of the given version, into a folder of their own under their
# real file names (default: ${CMAKE_BINARY_DIR}/standins/<prefix>). Creates one
# target per program, <prefix>_<name without .exe>, and the target <prefix>
# that builds them all; the folder is the target property UU_STANDIN_DIR of
# <prefix> and the variable <prefix>_DIR in the caller's scope.
set(UU_STANDIN_AGENT_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(uu_add_standin_agent PREFIX)
  cmake_parse_arguments(S "" "VERSION;OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT S_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "uu_add_standin_agent(${PREFIX}) needs VERSION a.b.c.d, got '${S_VERSION}'")
  endif()
  if(NOT S_OUTPUT_DIRECTORY)
    set(S_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/standins/${PREFIX}")
  endif()
  string(REPLACE "." "," STANDIN_VERSION_COMMAS "${S_VERSION}")
  set(STANDIN_VERSION "${S_VERSION}")

  # name:role:program type. Roles (agent.cpp): 1 process checker, 2 the
  # agent's main program of that type, 3 a program that only idles.
  set(_programs
    KorvaneProcessChecker:1:0
    KorvaneUnattended:2:4
    KorvaneCustomerAttendedApp:2:6
    KorvaneUnattendedUi:3:0
    KorvaneCustomerAttendedAppUi:3:0
    KorvaneLoggerProcess:3:0)

  add_custom_target(${PREFIX})
  set_target_properties(${PREFIX} PROPERTIES UU_STANDIN_DIR "${S_OUTPUT_DIRECTORY}")
  foreach(_program IN LISTS _programs)
    string(REPLACE ":" ";" _fields "${_program}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _role)
    list(GET _fields 2 _type)
    set(STANDIN_NAME "${_name}.exe")
    set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${PREFIX}/${_name}.rc")
    configure_file("${UU_STANDIN_AGENT_SOURCE_DIR}/version.rc.in" "${_rc}" @ONLY)

    set(_target ${PREFIX}_${_name})
    add_executable(${_target} WIN32 "${UU_STANDIN_AGENT_SOURCE_DIR}/agent.cpp" "${_rc}")
    target_compile_definitions(${_target} PRIVATE UU_STANDIN_ROLE=${_role} UU_STANDIN_TYPE=${_type}
                                                 UU_STANDIN_VERSION="${S_VERSION}")
    target_link_libraries(${_target} PRIVATE uu_options uu_common deps_rapidjson shell32 advapi32)
    if(MINGW)
      # Without the debug information of the product's code it links, so
      # that packages of stand-ins stay small.
      target_link_options(${_target} PRIVATE -municode -Wl,--strip-debug)
    endif()
    set_target_properties(${_target} PROPERTIES
      OUTPUT_NAME "${_name}"
      RUNTIME_OUTPUT_DIRECTORY "${S_OUTPUT_DIRECTORY}")
    add_dependencies(${PREFIX} ${_target})
  endforeach()
  set(${PREFIX}_DIR "${S_OUTPUT_DIRECTORY}" PARENT_SCOPE)
endfunction()
