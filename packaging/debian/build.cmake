# How the Linux programs are compiled for a package (QUELT_PACKAGING): their
# bytes must not depend on where the build ran, so that anyone can rebuild a
# released file exactly, and they get Debian's usual hardening. Included
# before any target is defined.
option(QUELT_PACKAGING "Compile the programs as a package ships them" OFF)
if(WIN32 OR NOT QUELT_PACKAGING)
  return()
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build
                    -fstack-protector-strong -D_FORTIFY_SOURCE=2)
add_link_options(-Wl,-z,relro,-z,now)
