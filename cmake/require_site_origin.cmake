# Refuses a build folder configured with the placeholder site origin, for packaging scripts:
#   cmake -DBUILD_DIR=<build folder> [-DALLOW_PLACEHOLDER=ON] -P require_site_origin.cmake
include(${CMAKE_CURRENT_LIST_DIR}/settings.cmake)
load_cache("${BUILD_DIR}" READ_WITH_PREFIX "" MORVANE_SITE_ORIGIN)
if(NOT MORVANE_SITE_ORIGIN)
  message(FATAL_ERROR "${BUILD_DIR} is not a configured build folder (no MORVANE_SITE_ORIGIN in its cache)")
endif()
if(MORVANE_SITE_ORIGIN STREQUAL MORVANE_PLACEHOLDER_SITE_ORIGIN AND NOT ALLOW_PLACEHOLDER)
  message(FATAL_ERROR "refusing to package a build for the placeholder site ${MORVANE_PLACEHOLDER_SITE_ORIGIN}, "
                      "which reaches no game. Give the game's origin (MORVANE_SITE_ORIGIN=https://<host> "
                      "scripts/package-linux), or package it anyway for a test with --allow-placeholder-origin "
                      "(or MORVANE_ALLOW_PLACEHOLDER_ORIGIN=1).")
endif()
message(STATUS "site origin: ${MORVANE_SITE_ORIGIN}")
