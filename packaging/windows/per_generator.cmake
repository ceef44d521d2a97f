# Read by CPack for each generator. The zip unpacks into one folder named after the version
# (Morvane-1.0.0/), not into whatever folder the player unpacks it in.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}")
endif()
