# Test programs beyond the subsystem folders.

# The score server: unit tests and tests against the real server process.
if(TARGET cylindrix-server)
  cylindrix_test_folder(server cylindrix_server_lib)
  add_dependencies(test_server cylindrix-server)
  target_compile_definitions(test_server PRIVATE CYLINDRIX_SERVER_BINARY="$<TARGET_FILE:cylindrix-server>")
endif()
