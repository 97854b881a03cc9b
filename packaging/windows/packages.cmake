# The shipped Windows programs' version resources, and the Windows packages:
# the portable zip and the installer. Included after the programs' targets.
if(NOT WIN32)
  return()
endif()

# Gives `target` a version resource: product "quelt", the project's version,
# and `description` as what the file is.
function(quelt_version_resource target description)
  set(QUELT_RC_TARGET ${target})
  set(QUELT_RC_FILE_NAME ${target}.exe)
  set(QUELT_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/packaging/windows/${target}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

quelt_version_resource(quelt-host "quelt native-messaging host")
quelt_version_resource(quelt-register "Registers the quelt native-messaging host with browsers")

# The extension ids the installer registers: they belong to whoever ships the
# extension, so they are configuration, and the installer is not built
# without any. The zip registers nothing and needs none.
set(QUELT_EXTENSION_ORIGINS "" CACHE STRING
    "Chromium-family extension origins the installer allows (a ;-list of chrome-extension://<id>/)")
set(QUELT_FIREFOX_IDS "" CACHE STRING "Firefox add-on ids the installer allows (a ;-list)")
set(QUELT_DIST_DIR "${PROJECT_SOURCE_DIR}/dist" CACHE PATH "Where the packages are written")

set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_work ${PROJECT_BINARY_DIR}/packaging/windows)
set(programs --version ${PROJECT_VERSION}
             --host $<TARGET_FILE:quelt-host> --register $<TARGET_FILE:quelt-register>)

add_custom_target(windows-zip
  COMMAND bash ${packaging_dir}/make_zip.sh ${programs}
          --out ${QUELT_DIST_DIR}/quelt-host-${PROJECT_VERSION}-windows-x64.zip
          --work ${packaging_work}/zip
  VERBATIM)

set(ids)
foreach(origin IN LISTS QUELT_EXTENSION_ORIGINS)
  list(APPEND ids --origin ${origin})
endforeach()
foreach(id IN LISTS QUELT_FIREFOX_IDS)
  list(APPEND ids --firefox-id ${id})
endforeach()
add_custom_target(windows-installer
  COMMAND bash ${packaging_dir}/make_installer.sh ${programs} ${ids}
          --out ${QUELT_DIST_DIR}/quelt-host-${PROJECT_VERSION}-setup.exe
          --work ${packaging_work}/installer
  VERBATIM)

add_custom_target(windows-packages)
foreach(target windows-zip windows-installer)
  add_dependencies(${target} quelt-host quelt-register)
  add_dependencies(windows-packages ${target})
endforeach()
