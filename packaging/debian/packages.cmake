# The Debian package, built from this tree's programs: `deb` writes
# quelt-host_<version>_amd64.deb into QUELT_DIST_DIR. Included after the
# programs' targets.
if(WIN32)
  return()
endif()

# The extension ids the package's manifests allow belong to whoever ships the
# extension: they are configuration, and no package is built without them.
set(QUELT_EXTENSION_ORIGINS "" CACHE STRING
    "Chromium-family extension origins the package allows (a ;-list of chrome-extension://<id>/)")
set(QUELT_FIREFOX_IDS "" CACHE STRING "Firefox add-on ids the package allows (a ;-list)")
set(QUELT_DIST_DIR "${PROJECT_SOURCE_DIR}/dist" CACHE PATH "Where the packages are written")

set(ids)
foreach(origin IN LISTS QUELT_EXTENSION_ORIGINS)
  list(APPEND ids --origin ${origin})
endforeach()
foreach(id IN LISTS QUELT_FIREFOX_IDS)
  list(APPEND ids --firefox-id ${id})
endforeach()
add_custom_target(deb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-deb.sh --version ${PROJECT_VERSION}
          --host $<TARGET_FILE:quelt-host> --register $<TARGET_FILE:quelt-register>
          --out ${QUELT_DIST_DIR} ${ids}
  VERBATIM)
add_dependencies(deb quelt-host quelt-register)
