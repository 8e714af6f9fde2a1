# Packages for customers' updaters, made at build time with the host tool
# unattended-package (tools/package, built into UU_HOST_TOOLS_DIR).
set(UU_HOST_TOOLS_DIR "" CACHE PATH "Folder of the native host tools (unattended-package)")
find_program(UU_PACKAGE_TOOL unattended-package HINTS "${UU_HOST_TOOLS_DIR}" NO_DEFAULT_PATH)

function(_uu_require_package_tool caller)
  if(NOT UU_PACKAGE_TOOL)
    message(FATAL_ERROR "${caller}: unattended-package was not found in UU_HOST_TOOLS_DIR "
                        "(${UU_HOST_TOOLS_DIR}); build the host tools first (uu_build_host_tools)")
  endif()
endfunction()

# uu_add_package(TARGET OUTPUT file.lzma FILES file... [RENAME name...] [DEPENDS target...])
# Packs FILES into OUTPUT. FILES may be generator expressions such as
# $<TARGET_FILE:x>; the targets they name are built first. RENAME gives, in
# order, each file's name inside the package ("/" or "\" for subfolders);
# without it every file keeps its own name. The packed folder stays in
# ${CMAKE_CURRENT_BINARY_DIR}/TARGET.content.
function(uu_add_package TARGET)
  cmake_parse_arguments(P "" "OUTPUT" "FILES;RENAME;DEPENDS" ${ARGN})
  _uu_require_package_tool(uu_add_package)
  if(NOT P_OUTPUT OR NOT P_FILES)
    message(FATAL_ERROR "uu_add_package(${TARGET}) needs OUTPUT and FILES")
  endif()
  list(LENGTH P_FILES _count)
  list(LENGTH P_RENAME _renames)
  if(P_RENAME AND NOT _renames EQUAL _count)
    message(FATAL_ERROR "uu_add_package(${TARGET}): RENAME names ${_renames} files, FILES has ${_count}")
  endif()

  set(_content "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.content")
  set(_commands COMMAND ${CMAKE_COMMAND} -E rm -rf "${_content}"
                COMMAND ${CMAKE_COMMAND} -E make_directory "${_content}")
  set(_targets ${P_DEPENDS})
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    list(GET P_FILES ${_i} _file)
    if(_file MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
      list(APPEND _targets ${CMAKE_MATCH_1})
    endif()
    if(P_RENAME)
      list(GET P_RENAME ${_i} _name)
      string(REPLACE "\\" "/" _name "${_name}")
      get_filename_component(_folder "${_content}/${_name}" DIRECTORY)
      list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E make_directory "${_folder}"
                            COMMAND ${CMAKE_COMMAND} -E copy "${_file}" "${_content}/${_name}")
    else()
      list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy "${_file}" "${_content}/")
    endif()
  endforeach()

  add_custom_command(OUTPUT "${P_OUTPUT}"
    ${_commands}
    COMMAND "${UU_PACKAGE_TOOL}" pack "${_content}" "${P_OUTPUT}"
    COMMAND "${UU_PACKAGE_TOOL}" verify "${P_OUTPUT}"
    DEPENDS ${P_FILES} "${UU_PACKAGE_TOOL}"
    COMMENT "Packing ${TARGET}"
    VERBATIM)
  add_custom_target(${TARGET} DEPENDS "${P_OUTPUT}")
  if(_targets)
    add_dependencies(${TARGET} ${_targets})
  endif()
endfunction()

# uu_check_configuration(DOCUMENT file STAMP file)
# A build step that refuses a configuration document the updater cannot ship:
# not one JSON object on one line, or without the members the updater and
# the agent read (unattended-package check-configuration).
function(uu_check_configuration)
  cmake_parse_arguments(C "" "DOCUMENT;STAMP" "" ${ARGN})
  _uu_require_package_tool(uu_check_configuration)
  add_custom_command(OUTPUT "${C_STAMP}"
    COMMAND "${UU_PACKAGE_TOOL}" check-configuration "${C_DOCUMENT}"
    COMMAND ${CMAKE_COMMAND} -E touch "${C_STAMP}"
    DEPENDS "${C_DOCUMENT}" "${UU_PACKAGE_TOOL}"
    COMMENT "Checking the configuration document ${C_DOCUMENT}"
    VERBATIM)
endfunction()

# uu_package_digest(PACKAGE file OUTPUT file)
# A build step that refuses a package the updater would refuse, or one whose
# entries overlap, whoever made it, and writes to OUTPUT the SHA-256 of the
# package's archive (64 lowercase hexadecimal characters, nothing else): the
# digest a customer's updater checks its package against before it writes
# anything (unattended-package digest).
function(uu_package_digest)
  cmake_parse_arguments(D "" "PACKAGE;OUTPUT" "" ${ARGN})
  _uu_require_package_tool(uu_package_digest)
  add_custom_command(OUTPUT "${D_OUTPUT}"
    COMMAND "${UU_PACKAGE_TOOL}" digest "${D_PACKAGE}" --output "${D_OUTPUT}"
    DEPENDS "${D_PACKAGE}" "${UU_PACKAGE_TOOL}"
    COMMENT "Verifying the package ${D_PACKAGE} and writing its digest"
    VERBATIM)
endfunction()
