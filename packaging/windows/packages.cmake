# The shipped Windows programs' version resources, and the Windows packages:
# the portable zip, the installer and the MSI. Included after the programs'
# targets.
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

# The installer registers the browsers for the configured ids; the zip
# registers nothing and needs none.
include(${CMAKE_CURRENT_LIST_DIR}/../extension_ids.cmake)

set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_work ${PROJECT_BINARY_DIR}/packaging/windows)
set(programs --version ${PROJECT_VERSION}
             --host $<TARGET_FILE:quelt-host> --register $<TARGET_FILE:quelt-register>)

add_custom_target(windows-zip
  COMMAND bash ${packaging_dir}/make_zip.sh ${programs}
          --out ${QUELT_DIST_DIR}/quelt-host-${PROJECT_VERSION}-windows-x64.zip
          --work ${packaging_work}/zip
  VERBATIM)

# The installer's ids are judged and the MSI's keys and manifests written by
# a quelt-register that runs on the build machine (tools/package.sh names
# the Linux build's).
set(QUELT_MANIFEST_TOOL "" CACHE FILEPATH
    "A quelt-register that runs here, for the installer and the MSI (neither without one)")
set(windows_packages windows-zip)
if(QUELT_MANIFEST_TOOL)
  add_custom_target(windows-installer
    COMMAND bash ${packaging_dir}/make_installer.sh ${programs} ${quelt_package_ids}
            --manifest-tool ${QUELT_MANIFEST_TOOL}
            --out ${QUELT_DIST_DIR}/quelt-host-${PROJECT_VERSION}-setup.exe
            --work ${packaging_work}/installer
    VERBATIM)
  add_custom_target(windows-msi
    COMMAND bash ${packaging_dir}/make_msi.sh ${programs} ${quelt_package_ids}
            --manifest-tool ${QUELT_MANIFEST_TOOL}
            --out ${QUELT_DIST_DIR}/quelt-host-${PROJECT_VERSION}-x64.msi
            --work ${packaging_work}/msi
    VERBATIM)
  list(APPEND windows_packages windows-installer windows-msi)
endif()

add_custom_target(windows-packages)
foreach(target ${windows_packages})
  add_dependencies(${target} quelt-host quelt-register)
  add_dependencies(windows-packages ${target})
endforeach()
