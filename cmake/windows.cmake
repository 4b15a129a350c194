# Windows-only build settings, included by the top CMakeLists.txt on WIN32:
# system libraries, the Windows test binary and its run through Wine.
target_compile_definitions(vornel_core PUBLIC _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# After the libraries' own link items: OpenSSL and Asio need these.
target_link_libraries(vornel_core PUBLIC ws2_32 mswsock crypt32 gdi32 bcrypt advapi32 shell32
                                         user32 ole32)

# The tests that need Windows itself (Credential Manager, command line,
# console streams) live in *_win_test.cpp files and run in this binary. The
# end-to-end tests against Linux servers run from the Linux test binary with
# VB_WINDOWS_EXE naming the exe (see scripts/test-windows.sh).
option(VB_WIN_TESTS "Build the Windows test binary" ON)
if(VB_WIN_TESTS)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    # Cross build: GoogleTest from the host's source copy, built for Windows.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(VB_GTEST_LIBS gtest gmock gtest_main)
  else()
    find_package(GTest REQUIRED)
    set(VB_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  add_executable(vornel_win_tests)
  target_link_libraries(vornel_win_tests PRIVATE vornel_core ${VB_GTEST_LIBS})
  target_compile_definitions(vornel_win_tests PRIVATE
    VB_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VB_BINARY="$<TARGET_FILE:vornel-bridge>")
  add_dependencies(vornel_win_tests vornel-bridge)
  enable_testing()
  add_test(NAME windows_tests COMMAND vornel_win_tests)
  set_tests_properties(windows_tests PROPERTIES TIMEOUT 600)
endif()

# The exe's version information and application manifest (UTF-8 as the
# active code page, long paths, Windows 10 and 11), from the project version.
enable_language(RC)
set(VB_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(VB_FILE_DESCRIPTION
    "E-mail through the Vornel desktop client's accounts, on the command line and over MCP")
set(VB_MANIFEST_FILE ${CMAKE_BINARY_DIR}/resources/vornel-bridge.manifest)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/vornel-bridge.manifest.in ${VB_MANIFEST_FILE}
               @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/vornel-bridge.rc.in
               ${CMAKE_BINARY_DIR}/resources/vornel-bridge.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/resources/vornel-bridge.rc PROPERTIES
                            OBJECT_DEPENDS ${VB_MANIFEST_FILE})
target_sources(vornel-bridge PRIVATE ${CMAKE_BINARY_DIR}/resources/vornel-bridge.rc)

# GLib and GMime are DLLs (LGPL: a user may replace them); they are copied
# beside the exe, where Windows looks first, for the tests and the package.
file(GLOB VB_WIN_DLLS ${VB_WIN_DEPS}/bin/*.dll)
if(VB_WIN_DLLS)
  add_custom_command(TARGET vornel-bridge POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VB_WIN_DLLS} $<TARGET_FILE_DIR:vornel-bridge>)
endif()
