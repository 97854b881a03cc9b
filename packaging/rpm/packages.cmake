# The RPM, built from this tree's programs: `rpm` writes
# quelt-host-<version>-1.<arch>.rpm into QUELT_DIST_DIR. Included after the
# Debian package's targets, whose manifest tool it shares.
if(WIN32 OR (CMAKE_CROSSCOMPILING AND NOT QUELT_MANIFEST_TOOL))
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../extension_ids.cmake)

# RPM names the processors as the kernel does (x86_64, aarch64).
set(rpm_args --version ${PROJECT_VERSION} --arch ${CMAKE_SYSTEM_PROCESSOR}
             --host $<TARGET_FILE:quelt-host> --register $<TARGET_FILE:quelt-register>
             --out ${QUELT_DIST_DIR})
if(CMAKE_CROSSCOMPILING)
  list(APPEND rpm_args --strip ${CMAKE_STRIP} --manifest-tool ${QUELT_MANIFEST_TOOL})
endif()

add_custom_target(rpm
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-rpm.sh ${rpm_args} ${quelt_package_ids}
  VERBATIM)
add_dependencies(rpm quelt-host quelt-register)
