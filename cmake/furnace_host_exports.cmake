# Run at the link of a host DLL on Windows (cmake -P): writes a module-
# definition file that exports the host's own C++ functions and objects (its
# C++ API and the internals the tests call) from the object files, leaving out
# everything of the standard library's namespaces: those instantiations also
# live in every program's own static C++ library, and two definitions of one
# would clash when a program links both. The C services of host_api.h are
# exported by their dllexport attribute.
#   cmake -DNM=... -DOUT=file.def -DOBJECTS="a.obj|b.obj" -P furnace_host_exports.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only --extern-only ${objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the host's objects")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [TDRB] (_Z[A-Za-z0-9_]+)$")
    set(name ${CMAKE_MATCH_1})
    # std::, __gnu_cxx:: and their typeinfo, vtables and guards.
    if(name MATCHES "^_Z(N|NK|T[VIS]|GV|TH|TW)?(St|Sa|Ss|Si|So|Sd|S[0-9]*_|N?9__gnu_cxx|NSt|NKSt)")
      continue()
    endif()
    if(name MATCHES "^_ZSt|^_ZNSt|^_ZNKSt|^_ZN9__gnu_cxx|^_ZNK9__gnu_cxx|^_ZT[VIS]NSt|^_ZT[VIS]St")
      continue()
    endif()
    list(APPEND names "    ${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(JOIN names "\n" body)
file(WRITE ${OUT}.tmp "EXPORTS\n${body}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
