# The hardening a distribution gives its programs, for the Linux build: stack protection, position-
# independent executables, read-only relocations bound at start, and the checked variants of the C
# library's string and memory functions where the compiler can see the buffer sizes. Fortification needs
# optimisation, so the debug build goes without it.
include(CheckPIESupported)

macro(morvane_harden)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro,-z,now)
endmacro()
