# UTF-16 conversions used by the Windows seams (pure code, tested everywhere).
target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/utf16.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/utf16_test.cpp)
endif()
if(WIN32 AND VB_WIN_TESTS)
  target_sources(vornel_win_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/utf16_test.cpp)
endif()
