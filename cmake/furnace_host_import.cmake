# Import library of the host for a build of the block library alone (Windows).
#
# The host exports every HOST_API routine and data object of include/host_api.h
# from furnace_host.dll. The module-definition file is written from that header
# at configure time, so the two cannot drift apart; dlltool turns it into the
# import library that the block library links against. Objects declared
# "extern" in the header (the storage area and its size) are DATA exports:
# their import library entry gives only the __imp_ pointer, as dllimport needs.
#
# Result: an imported target furnace_host (the same name as the real host
# target, so src/plugin/CMakeLists.txt links it unchanged) and a custom target
# furnace_host_implib that builds the file.

set(FURNACE_HOST_DLL_NAME "furnace_host.dll" CACHE STRING "File name of the host's DLL")

function(furnace_host_def_from_header header out_def)
  file(STRINGS ${header} lines REGEX "^HOST_API ")
  set(body "; Exports of the host, written from include/host_api.h.\n")
  string(APPEND body "LIBRARY ${FURNACE_HOST_DLL_NAME}\nEXPORTS\n")
  set(names "")
  foreach(line IN LISTS lines)
    # The declared name is the last identifier before "(", "[" or ";".
    if(NOT line MATCHES "([A-Za-z_][A-Za-z_0-9]*)[ ]*[([;]")
      message(FATAL_ERROR "${header}: no name found in the declaration \"${line}\"")
    endif()
    set(name ${CMAKE_MATCH_1})
    if(name IN_LIST names)
      message(FATAL_ERROR "${header}: ${name} is declared twice")
    endif()
    list(APPEND names ${name})
    if(line MATCHES "^HOST_API extern ")
      string(APPEND body "    ${name} DATA\n")
    else()
      string(APPEND body "    ${name}\n")
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${header}: no HOST_API declaration found")
  endif()
  # Rewritten only when the text changes, so the import library is not rebuilt
  # at every configure.
  file(CONFIGURE OUTPUT ${out_def} CONTENT "${body}" @ONLY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES dlltool REQUIRED)
endif()

set(FURNACE_HOST_DEF ${CMAKE_BINARY_DIR}/host_api.def)
set(FURNACE_HOST_IMPLIB ${CMAKE_BINARY_DIR}/lib/libfurnace_host.dll.a)
furnace_host_def_from_header(${CMAKE_SOURCE_DIR}/include/host_api.h ${FURNACE_HOST_DEF})

add_custom_command(OUTPUT ${FURNACE_HOST_IMPLIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --input-def ${FURNACE_HOST_DEF}
          --dllname ${FURNACE_HOST_DLL_NAME} --output-lib ${FURNACE_HOST_IMPLIB}
  DEPENDS ${FURNACE_HOST_DEF}
  COMMENT "Import library of ${FURNACE_HOST_DLL_NAME}"
  VERBATIM)
add_custom_target(furnace_host_implib DEPENDS ${FURNACE_HOST_IMPLIB})

add_library(furnace_host SHARED IMPORTED GLOBAL)
set_target_properties(furnace_host PROPERTIES
  IMPORTED_IMPLIB ${FURNACE_HOST_IMPLIB}
  IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/bin/${FURNACE_HOST_DLL_NAME})
target_link_libraries(furnace_host INTERFACE furnace_interfaces)
