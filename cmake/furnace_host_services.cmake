# The services of include/host_api.h as a list for the block library's binding
# on Windows (src/plugin/block/host_binding_windows.cpp): one line
#   FURNACE_HOST_FUNCTION(NAME)   or   FURNACE_HOST_DATA(NAME)
# per HOST_API declaration, written into ${out} at configure time, so that a
# service added to the header is bound at the next build. TEQ_WRITELN and
# TEQ_DEFOUT, looked up at run time instead, are left out.
function(furnace_host_services_list header out)
  file(STRINGS ${header} lines REGEX "^HOST_API ")
  set(body "/* The services of include/host_api.h (written by CMake). */\n")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "([A-Za-z_][A-Za-z_0-9]*)[ ]*[([;]")
      message(FATAL_ERROR "${header}: no name found in the declaration \"${line}\"")
    endif()
    set(name ${CMAKE_MATCH_1})
    if(name STREQUAL "TEQ_WRITELN" OR name STREQUAL "TEQ_DEFOUT")
      continue()
    endif()
    if(line MATCHES "^HOST_API extern ")
      string(APPEND body "FURNACE_HOST_DATA(${name})\n")
    else()
      string(APPEND body "FURNACE_HOST_FUNCTION(${name})\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}" @ONLY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()
