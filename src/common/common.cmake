target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asio_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gmime_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/common_test.cpp)
endif()
