# nlohmann/json for the mingw cross build: the host's header-only copy,
# reached through the dependency prefix's hostinc/ folder.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VB_WIN_DEPS}/hostinc")
endif()
set(nlohmann_json_FOUND TRUE)
