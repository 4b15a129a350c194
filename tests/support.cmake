# Test support shared by every test: databases, running the binary, servers.
if(VB_TESTS)
  file(GLOB VB_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp)
  target_sources(vornel_tests PRIVATE ${VB_TEST_SUPPORT})
endif()
