# uu_add_customer_updater(TARGET PACKAGE file CONFIGURATION file [OUTPUT_NAME name] [DEPENDS ...])
# Builds one customer's updater: the product linked with the compressed package
# (RCDATA 32000, made with uu_add_package, verified at build time), the SHA-256
# digest of its archive (RCDATA named PACKAGE_SHA256, computed at build time)
# and the configuration document (RCDATA 10000, checked at build time).
set(UU_APP_RESOURCES "${PROJECT_SOURCE_DIR}/src/app/resources")
set(UU_APP_MAIN "${PROJECT_SOURCE_DIR}/src/app/main.cpp")

# uu_add_updater_resources(TARGET PACKAGE file CONFIGURATION file)
# Gives an executable the resources of a customer's updater. The package is
# verified (and its digest written to TARGET.package-sha256) and the
# configuration document checked first, so a mis-built updater fails the build.
function(uu_add_updater_resources TARGET)
  cmake_parse_arguments(U "" "PACKAGE;CONFIGURATION" "" ${ARGN})
  if(NOT U_PACKAGE OR NOT U_CONFIGURATION)
    message(FATAL_ERROR "uu_add_updater_resources(${TARGET}) needs PACKAGE and CONFIGURATION")
  endif()
  set(UU_MANIFEST "${UU_APP_RESOURCES}/updater.manifest")
  set(UU_PACKAGE "${U_PACKAGE}")
  set(UU_CONFIGURATION "${U_CONFIGURATION}")
  string(REPLACE "." "," UU_VERSION_COMMAS "${PROJECT_VERSION}")
  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.rc")
  set(UU_PACKAGE_DIGEST "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.package-sha256")
  set(_checked "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.configuration-checked")
  configure_file("${UU_APP_RESOURCES}/updater.rc.in" "${_rc}" @ONLY)
  uu_check_configuration(DOCUMENT "${U_CONFIGURATION}" STAMP "${_checked}")
  uu_package_digest(PACKAGE "${U_PACKAGE}" OUTPUT "${UU_PACKAGE_DIGEST}")
  set_source_files_properties("${_rc}" PROPERTIES
    OBJECT_DEPENDS "${U_PACKAGE};${U_CONFIGURATION};${UU_MANIFEST};${_checked};${UU_PACKAGE_DIGEST}")
  target_sources(${TARGET} PRIVATE "${_rc}" "${_checked}" "${UU_PACKAGE_DIGEST}")
endfunction()

function(uu_add_customer_updater TARGET)
  cmake_parse_arguments(U "" "PACKAGE;CONFIGURATION;OUTPUT_NAME" "DEPENDS" ${ARGN})
  if(NOT U_PACKAGE OR NOT U_CONFIGURATION)
    message(FATAL_ERROR "uu_add_customer_updater(${TARGET}) needs PACKAGE and CONFIGURATION")
  endif()
  add_executable(${TARGET} WIN32 "${UU_APP_MAIN}")
  uu_add_updater_resources(${TARGET} PACKAGE "${U_PACKAGE}" CONFIGURATION "${U_CONFIGURATION}")
  target_link_libraries(${TARGET} PRIVATE uu_options uu_app uu_app_hooks)
  if(MINGW)
    target_link_options(${TARGET} PRIVATE -municode)
    # Debug information like the product's own code (src/), for the release split.
    target_compile_options(${TARGET} PRIVATE -g)
  endif()
  if(U_OUTPUT_NAME)
    set_target_properties(${TARGET} PROPERTIES OUTPUT_NAME "${U_OUTPUT_NAME}")
  endif()
  if(U_DEPENDS)
    add_dependencies(${TARGET} ${U_DEPENDS})
  endif()
endfunction()
