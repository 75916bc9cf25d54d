# Runs at install time (see Install.cmake): writes imageprim.pc for the prefix
# being installed to and installs it, so DESTDIR and the manifest apply.
set(prefix "${CMAKE_INSTALL_PREFIX}")
configure_file("${imageprim_pc_template}" "${imageprim_pc_staging}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${libdir}/pkgconfig" TYPE FILE
     FILES "${imageprim_pc_staging}")
