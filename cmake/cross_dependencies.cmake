# Libraries for a cross build, where the build machine's own packages cannot be linked:
# - nlohmann/json (headers only) as an include folder of its own: adding the build machine's
#   /usr/include would put its C library headers ahead of the target's.
# - GoogleTest and GoogleMock built from Debian's sources (libgtest-dev ships them in /usr/src).
# - zlib linked statically.
find_path(MORVANE_HOST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MORVANE_HOST_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
endif()
set(_json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${MORVANE_HOST_JSON_INCLUDE}/nlohmann DESTINATION ${_json_include})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_json_include})

if(BUILD_TESTING)
  set(MORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS ${MORVANE_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${MORVANE_GOOGLETEST_SOURCE} (Debian package libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  # Its own CMake files define the GTest:: targets the tests link.
  add_subdirectory(${MORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The executable carries zlib inside (the static library from libz-mingw-w64-dev), no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
