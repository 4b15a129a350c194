# Operations not yet split into their own module files.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/send.cpp)
