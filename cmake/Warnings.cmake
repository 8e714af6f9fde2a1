# Compile options shared by every target of the project.
add_library(uu_options INTERFACE)
target_compile_definitions(uu_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0601 BOOST_ALL_NO_LIB)
if(MSVC)
  target_compile_options(uu_options INTERFACE /W4 /utf-8 /EHsc)
else()
  target_compile_options(uu_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
endif()
