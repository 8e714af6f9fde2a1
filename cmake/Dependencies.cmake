# Imported targets for the Windows builds of the dependencies. scripts/lib/deps.sh
# builds them from Debian's source packages and exports their prefixes in
# environment variables of the same names, which the "mingw" preset reads.
set(UU_LZMA_PREFIX "" CACHE PATH "liblzma built for the target (include/, lib/)")
set(UU_BOOST_PREFIX "" CACHE PATH "Boost headers and Boost.Filesystem built for the target")
set(UU_RAPIDJSON_PREFIX "" CACHE PATH "RapidJSON headers (a folder holding only rapidjson/)")
set(UU_GTEST_PREFIX "" CACHE PATH "GoogleTest built for the target")

foreach(_var UU_LZMA_PREFIX UU_BOOST_PREFIX UU_RAPIDJSON_PREFIX UU_GTEST_PREFIX)
  if(NOT ${_var})
    message(FATAL_ERROR "${_var} is not set: build through scripts/test or scripts/demo, or export "
                        "${_var} (and the other prefixes) before `cmake --preset mingw`")
  endif()
endforeach()

add_library(deps_lzma STATIC IMPORTED GLOBAL)
set_target_properties(deps_lzma PROPERTIES
  IMPORTED_LOCATION "${UU_LZMA_PREFIX}/lib/liblzma.a"
  INTERFACE_INCLUDE_DIRECTORIES "${UU_LZMA_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS "LZMA_API_STATIC")

add_library(deps_boost INTERFACE IMPORTED GLOBAL)
set_target_properties(deps_boost PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${UU_BOOST_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;BOOST_FILESYSTEM_STATIC_LINK=1")

add_library(deps_boost_filesystem STATIC IMPORTED GLOBAL)
set_target_properties(deps_boost_filesystem PROPERTIES
  IMPORTED_LOCATION "${UU_BOOST_PREFIX}/lib/libboost_filesystem.a"
  INTERFACE_LINK_LIBRARIES "deps_boost")

add_library(deps_rapidjson INTERFACE IMPORTED GLOBAL)
set_target_properties(deps_rapidjson PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${UU_RAPIDJSON_PREFIX}/include")

add_library(deps_gtest STATIC IMPORTED GLOBAL)
set_target_properties(deps_gtest PROPERTIES
  IMPORTED_LOCATION "${UU_GTEST_PREFIX}/lib/libgtest.a"
  INTERFACE_INCLUDE_DIRECTORIES "${UU_GTEST_PREFIX}/include")
add_library(deps_gmock STATIC IMPORTED GLOBAL)
set_target_properties(deps_gmock PROPERTIES
  IMPORTED_LOCATION "${UU_GTEST_PREFIX}/lib/libgmock.a"
  INTERFACE_LINK_LIBRARIES "deps_gtest")
add_library(deps_gmock_main STATIC IMPORTED GLOBAL)
set_target_properties(deps_gmock_main PROPERTIES
  IMPORTED_LOCATION "${UU_GTEST_PREFIX}/lib/libgmock_main.a"
  INTERFACE_LINK_LIBRARIES "deps_gmock")
