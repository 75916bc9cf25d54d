# Read by cpack: Depends of the tools and runtime packages, libc6 at the
# newest GLIBC_ symbol version their files refer to.
function(libc_depends_of out)
  set(newest 2.0)
  foreach(file ${ARGN})
    execute_process(COMMAND ${libc_depends_objdump} -T ${file} OUTPUT_VARIABLE symbols
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot read the dynamic symbols of ${file}")
    endif()
    string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)+" versions "${symbols}")
    foreach(version ${versions})
      string(REPLACE "GLIBC_" "" version ${version})
      if(version VERSION_GREATER newest)
        set(newest ${version})
      endif()
    endforeach()
  endforeach()
  set(${out} "libc6 (>= ${newest})" PARENT_SCOPE)
endfunction()

libc_depends_of(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${libc_depends_tools})
libc_depends_of(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ${libc_depends_runtime})
