# The release files, installed by `cmake --build --preset release` (the
# install target) into build/release:
#   updaters/<folder>/<name>.exe        a customer's updater without debug
#                                       information: sign it, then ship it
#   symbols/<folder>/<name>.exe.debug   its debug information, which the updater
#                                       names (GNU debuglink, checked by CRC):
#                                       kept to symbolise crash reports, never shipped
#   tools/unattended-package            the package tool (a Linux program)

# uu_release_customer_updater(TARGET FOLDER folder)
# Makes the release pair of a customer's updater (uu_add_customer_updater) at
# build time, in ${CMAKE_CURRENT_BINARY_DIR}/release/<folder>, and installs it.
# The debug information is split off before anything else changes the file,
# so that signing stays the last change to the shipped file.
function(uu_release_customer_updater TARGET)
  cmake_parse_arguments(R "" "FOLDER" "" ${ARGN})
  if(NOT R_FOLDER)
    message(FATAL_ERROR "uu_release_customer_updater(${TARGET}) needs FOLDER")
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "uu_release_customer_updater(${TARGET}): no objcopy for this toolchain")
  endif()
  get_target_property(_name ${TARGET} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${TARGET})
  endif()
  set(_folder "${CMAKE_CURRENT_BINARY_DIR}/release/${R_FOLDER}")
  set(_exe "${_folder}/${_name}${CMAKE_EXECUTABLE_SUFFIX}")
  add_custom_command(OUTPUT "${_exe}" "${_exe}.debug"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_folder}"
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${TARGET}>" "${_exe}.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=${_exe}.debug" "$<TARGET_FILE:${TARGET}>" "${_exe}"
    DEPENDS ${TARGET}
    COMMENT "Splitting the debug information off ${_name}${CMAKE_EXECUTABLE_SUFFIX} (${R_FOLDER})"
    VERBATIM)
  add_custom_target(${TARGET}_release ALL DEPENDS "${_exe}" "${_exe}.debug")
  set_target_properties(${TARGET}_release PROPERTIES
    UU_RELEASE_EXE "${_exe}" UU_RELEASE_DEBUG "${_exe}.debug")
  install(PROGRAMS "${_exe}" DESTINATION updaters/${R_FOLDER})
  install(FILES "${_exe}.debug" DESTINATION symbols/${R_FOLDER})
endfunction()

install(PROGRAMS "${UU_PACKAGE_TOOL}" DESTINATION tools)
