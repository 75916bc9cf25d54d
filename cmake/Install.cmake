# What `cmake --install` lays out, by component:
#   tools     the six board tools
#   runtime   libimageprim.so.MAJOR
#   dev       imageprim.h, libimageprim.so and .a, pkg-config and CMake package files
#   emulator  host builds only: the runner and its preload library, for
#             testing other software against the emulated board
# Nothing of the tests is installed, nor anything of the emulator for the board.
include(CMakePackageConfigHelpers)

set(BOARDTOOLS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/imageprim)

install(TARGETS wirepeek maskdemo pixtake tickwatch sweeptone panelpoke
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

install(TARGETS imageprim_shared EXPORT imageprimTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS imageprim EXPORT imageprimTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/imageprim/include/imageprim.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT imageprimTargets NAMESPACE imageprim:: FILE imageprimTargets.cmake
        DESTINATION ${BOARDTOOLS_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/imageprimConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/imageprimConfig.cmake
                              INSTALL_DESTINATION ${BOARDTOOLS_INSTALL_CMAKEDIR})
# A caller built against 1.x runs with any later 1.x: the SONAME changes with
# the major version only.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/imageprimConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/imageprimConfig.cmake
              ${CMAKE_BINARY_DIR}/imageprimConfigVersion.cmake
        DESTINATION ${BOARDTOOLS_INSTALL_CMAKEDIR} COMPONENT dev)

# The .pc file names the prefix it is installed under, which is known only at
# install time (`cmake --install --prefix`, or CPack's /usr).
install(CODE "
  set(imageprim_pc_template \"${CMAKE_CURRENT_LIST_DIR}/imageprim.pc.in\")
  set(imageprim_pc_staging \"${CMAKE_BINARY_DIR}/pkgconfig/imageprim.pc\")
  set(version \"${PROJECT_VERSION}\")
  set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake\")"
  COMPONENT dev)

if(NOT CMAKE_CROSSCOMPILING)
  install(TARGETS boardsim_runner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT emulator)
  # The runner looks for the library in ../lib beside itself.
  install(TARGETS boardsim LIBRARY DESTINATION lib COMPONENT emulator)
endif()
