# The version lives twice: in project() for the library's SONAME and the
# packages, and in the public header's VORN_VERSION_* macros, from which the
# library's version texts are built. Configuring fails when they part.
function(vorn_check_header_version header)
  file(STRINGS ${header} lines REGEX "^#define VORN_VERSION_(MAJOR|MINOR|STRING) ")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#define VORN_VERSION_([A-Z]+) \"?([0-9.]+)\"?$")
      set(header_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(expected "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
  if(NOT "${header_MAJOR}.${header_MINOR}" STREQUAL expected OR NOT "${header_STRING}" STREQUAL expected)
    message(FATAL_ERROR "${header} names version ${header_MAJOR}.${header_MINOR} (\"${header_STRING}\"), "
                        "the project ${expected}")
  endif()
endfunction()
