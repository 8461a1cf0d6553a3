# The installed layout (`make install`, with DESTDIR and PREFIX): one application folder,
# PREFIX/Tesmar Studio.app, whose Contents/MacOS holds the Studio program `tesmar-studio`, the
# engine `tesmar` and the launcher copy `tesmar-shim`; Contents/Resources/release-info.json is the
# release record the Studio reads; Contents/Info.plist names the bundle identifier the launcher
# checks. The launcher reaches the PATH through the Studio's installer, not through this step.
set(TESMAR_APP_FOLDER "Tesmar Studio.app")
set(TESMAR_APP_PROGRAMS "${TESMAR_APP_FOLDER}/Contents/MacOS")

install(TARGETS tesmar RUNTIME DESTINATION "${TESMAR_APP_PROGRAMS}")
foreach(program tesmar-shim tesmar-studio)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION "${TESMAR_APP_PROGRAMS}")
  endif()
endforeach()

# The release record carries the version text the engine prints (`tesmar --version`).
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/cli/grammar/command_table.hpp TESMAR_VERSION_LINE
  REGEX "kVersion = \"[^\"]+\"")
string(REGEX REPLACE ".*kVersion = \"([^\"]+)\".*" "\\1" TESMAR_RELEASE_VERSION "${TESMAR_VERSION_LINE}")
set(TESMAR_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${PROJECT_BINARY_DIR}/install/Info.plist @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/release-info.json.in ${PROJECT_BINARY_DIR}/install/release-info.json @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/Info.plist DESTINATION "${TESMAR_APP_FOLDER}/Contents")
install(FILES ${PROJECT_BINARY_DIR}/install/release-info.json DESTINATION "${TESMAR_APP_FOLDER}/Contents/Resources")
