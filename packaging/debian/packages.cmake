# The Debian package, built from this tree's programs: `deb` writes
# quelt-host_<version>_<arch>.deb into QUELT_DIST_DIR. Included after the
# programs' targets.
if(WIN32)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../extension_ids.cmake)

# Debian's names of the processors we build for.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QUELT_DEB_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(QUELT_DEB_ARCH arm64)
else()
  set(QUELT_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(deb_args --version ${PROJECT_VERSION} --arch ${QUELT_DEB_ARCH}
             --host $<TARGET_FILE:quelt-host> --register $<TARGET_FILE:quelt-register>
             --out ${QUELT_DIST_DIR})
if(CMAKE_CROSSCOMPILING)
  # A cross build's quelt-register cannot run here to print the manifests:
  # the build machine's, from the same sources, does (tools/package.sh names
  # the Linux build's).
  set(QUELT_MANIFEST_TOOL "" CACHE FILEPATH
      "A quelt-register that runs here, for the manifests of a cross build's packages")
  if(NOT QUELT_MANIFEST_TOOL)
    message(STATUS "No QUELT_MANIFEST_TOOL: no deb target in this cross build")
    return()
  endif()
  list(APPEND deb_args --strip ${CMAKE_STRIP} --manifest-tool ${QUELT_MANIFEST_TOOL})
endif()

add_custom_target(deb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-deb.sh ${deb_args} ${quelt_package_ids}
  VERBATIM)
add_dependencies(deb quelt-host quelt-register)
