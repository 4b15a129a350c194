# Fuzz target for the MCP line handling and tool argument decoding.
vb_add_fuzz_target(mcp_line ${CMAKE_CURRENT_LIST_DIR}/mcp_line.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/corpus/mcp_line)
