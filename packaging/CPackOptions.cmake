# Read by CPack once per generator, with CPACK_GENERATOR naming it.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_PACKAGING_INSTALL_PREFIX)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  endif()
  # Seen by the install step while CPack fills its staging directory, whose
  # path must not end up in the unit file or the man pages.
  set(CPACK_CUSTOM_INSTALL_VARIABLES "VU_PACKAGING=ON" "VU_PACKAGING_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
  # The same commit gives the same package, byte for byte: every time stamp in
  # it is the time of the commit, unless SOURCE_DATE_EPOCH says otherwise.
  if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND CPACK_VU_SOURCE_DIR)
    execute_process(COMMAND git -C "${CPACK_VU_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    endif()
  endif()
endif()
