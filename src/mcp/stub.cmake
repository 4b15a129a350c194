target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/server.cpp)
