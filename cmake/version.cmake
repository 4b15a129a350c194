# The version header generated from the project version, for every target
# that links the core library.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CMAKE_BINARY_DIR}/generated/common/version.h @ONLY)
target_include_directories(vornel_core PUBLIC ${CMAKE_BINARY_DIR}/generated)
