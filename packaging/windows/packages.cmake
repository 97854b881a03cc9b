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
