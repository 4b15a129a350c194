# Tests of the Windows platform seam (the body is chosen in bridge.cmake).
if(WIN32 AND VB_WIN_TESTS)
  target_sources(vornel_win_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform_win_test.cpp)
endif()
