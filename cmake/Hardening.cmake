# The Debian hardening flags for every optimised build (Release, RelWithDebInfo, MinSizeRel), not
# only the package's: position-independent executables, the strong stack protector, stack clash
# protection, fortified C library calls (they need optimisation, hence not Debug), full RELRO
# with immediate binding, and control-flow protection where the target has it (x86; a program
# is only marked for it when every object linked in is, which Debian 12's start files are not). Sanitizer and fuzz builds instrument the code their own way and go
# without. -DQUORVEL_HARDENING=OFF turns it off.
option(QUORVEL_HARDENING "Debian hardening flags in optimised builds" ON)

set(optimised_build_types Release RelWithDebInfo MinSizeRel)
if(QUORVEL_HARDENING AND CMAKE_BUILD_TYPE IN_LIST optimised_build_types
   AND NOT QUORVEL_SANITIZE AND NOT QUORVEL_FUZZ)
  # One -fPIE for every target rather than CMake's per-kind choice (-fPIC for libraries): the
  # precompiled headers that executables reuse from libraries must be built alike.
  add_compile_options(-fPIE)
  add_link_options(-pie)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  # Undefined first: some compilers predefine another level.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fcf-protection QUORVEL_HAS_CF_PROTECTION)
  if(QUORVEL_HAS_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
endif()
