# How the Windows programs are compiled for shipping: their bytes must not
# depend on where or when the build ran, so that anyone can rebuild a released
# file exactly. Included before any target is defined.
if(NOT WIN32)
  return()
endif()
enable_language(RC)

# No build path in the programs (assertion texts, debug information), and no
# link time in the PE header. The resource compiler takes neither option. A
# release carries no symbols or debug information: only the static runtime
# has any, and it would make up most of each file.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
add_link_options(-Wl,--no-insert-timestamp "$<$<CONFIG:Release,MinSizeRel>:-s>")
