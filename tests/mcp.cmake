# The MCP server driven by the official TypeScript SDK client (node), against
# mail servers started by a small launcher. Needs `npm ci --prefix tests/mcp`.
if(VB_TESTS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/support/mail_servers.cpp)
  add_executable(vb_mcp_test_servers
    ${CMAKE_CURRENT_LIST_DIR}/mcp/test_servers_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/mail_servers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/servers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/process.cpp)
  target_link_libraries(vb_mcp_test_servers PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_definitions(vb_mcp_test_servers PRIVATE VB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  find_program(VB_NODE node)
  if(VB_NODE)
    add_test(NAME mcp_sdk
      COMMAND ${VB_NODE} ${CMAKE_CURRENT_LIST_DIR}/mcp/sdk_test.mjs
              $<TARGET_FILE:vornel-bridge> $<TARGET_FILE:vb_mcp_test_servers>)
    # 77: the SDK is not installed (npm ci --prefix tests/mcp was not run).
    set_tests_properties(mcp_sdk PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
endif()
