# The Debian package, built from this tree's programs: `deb` writes
# quelt-host_<version>_amd64.deb into QUELT_DIST_DIR. Included after the
# programs' targets.
if(WIN32)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../extension_ids.cmake)

add_custom_target(deb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-deb.sh --version ${PROJECT_VERSION}
          --host $<TARGET_FILE:quelt-host> --register $<TARGET_FILE:quelt-register>
          --out ${QUELT_DIST_DIR} ${quelt_package_ids}
  VERBATIM)
add_dependencies(deb quelt-host quelt-register)
