# Read by CPack once per generator, with CPACK_GENERATOR naming it.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_PACKAGING_INSTALL_PREFIX)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  endif()
  # Seen by the install step while CPack fills its staging directory, whose
  # path must not end up in the unit file or the man pages.
  set(CPACK_CUSTOM_INSTALL_VARIABLES "VU_PACKAGING=ON" "VU_PACKAGING_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
