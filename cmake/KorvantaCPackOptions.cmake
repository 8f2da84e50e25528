# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE): what differs
# between the .deb and the RPM at packaging time.
if(CPACK_GENERATOR STREQUAL "RPM")
  # The .deb's generator strips the program while it moves its debug
  # information into the -dbgsym package; the RPM gets the stripped program.
  set(CPACK_STRIP_FILES ON)
endif()
