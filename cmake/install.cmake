# What `cmake --install` puts where (GNUInstallDirs): the command, the host,
# the block and the furnace program, the data the binaries find relative to
# themselves, the published C interfaces and the host's C++ API, the examples.
install(TARGETS furnace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS furnace_host furnace_block
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET furnace_optimize)
  install(TARGETS furnace_optimize LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                                   RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET furnace_sim)
  install(TARGETS furnace_sim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                              RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${FURNACE_DATA_RELATIVE_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/host_api.h ${CMAKE_SOURCE_DIR}/include/furnace_program.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/furnace)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/host/include/furnace_host
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/furnace/examples)
