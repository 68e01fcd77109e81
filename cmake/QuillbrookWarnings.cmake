# One interface target carries the warning flags; every project target links it.
set(QB_WARNINGS_AS_ERRORS AUTO CACHE STRING
  "Treat warnings as errors: ON, OFF, or AUTO (on with the compilers CI builds with, GCC 12 and Clang 14)")
set_property(CACHE QB_WARNINGS_AS_ERRORS PROPERTY STRINGS AUTO ON OFF)

set(_qb_werror OFF)
if(QB_WARNINGS_AS_ERRORS STREQUAL "AUTO")
  # Other compilers warn about other things; a newer release must not break a user's build.
  string(REGEX MATCH "^[0-9]+" _qb_major "${CMAKE_CXX_COMPILER_VERSION}")
  if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND _qb_major STREQUAL "12")
     OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND _qb_major STREQUAL "14"))
    set(_qb_werror ON)
  endif()
elseif(QB_WARNINGS_AS_ERRORS)
  set(_qb_werror ON)
endif()

add_library(quillbrook_warnings INTERFACE)
target_compile_options(quillbrook_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
# GCC 12 at -O3 reports a false -Wrestrict inside libstdc++ for "literal" + std::string&&.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quillbrook_warnings INTERFACE -Wno-restrict)
endif()
if(_qb_werror)
  target_compile_options(quillbrook_warnings INTERFACE -Werror)
endif()
message(STATUS "Quillbrook: warnings as errors ${_qb_werror} (QB_WARNINGS_AS_ERRORS=${QB_WARNINGS_AS_ERRORS})")
