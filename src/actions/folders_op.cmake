# The folder listing operation.
target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/folders_op.cpp)
