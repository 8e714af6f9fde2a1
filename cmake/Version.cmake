# The project's version, the one source for the updater and the host tools:
# the updater's version header (src/common/product_version.h.in) and its
# VERSIONINFO (src/app/resources/updater.rc.in) are generated from it.
# Four numbers, each at most 65535: a file version's four parts.
set(UU_VERSION 5.7.4.1606)
if(NOT UU_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "UU_VERSION must be four numbers a.b.c.d, not '${UU_VERSION}'")
endif()
foreach(_part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  if(_part GREATER 65535)
    message(FATAL_ERROR "UU_VERSION parts are at most 65535, not ${_part}")
  endif()
endforeach()
