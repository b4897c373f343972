# Installs the libraries, headers and resource bundle, with a CMake package so that a host
# application can find_package(NelvaCore). The package asks for exactly the packages that its
# targets link, and exports where the resource bundle is (NelvaCore_BUNDLE_DIR); the installed
# library looks there by itself too (NelvaResources).
include(CMakePackageConfigHelpers)

install(TARGETS ${NELVA_LIBRARY_TARGETS} EXPORT NelvaCoreTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS NelvaCoreShared EXPORT NelvaCoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS nelva-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/NelvaCore/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/NelvaCore
  FILES_MATCHING PATTERN "*.hpp" PATTERN "Resources" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/NelvaCore/Resources/
  DESTINATION ${CMAKE_INSTALL_BINDIR}/${NELVA_BUNDLE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/sidecar/nelva_sidecar.py
  DESTINATION ${CMAKE_INSTALL_BINDIR}/${NELVA_BUNDLE_NAME})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sidecar/nelva_speech/
  DESTINATION ${CMAKE_INSTALL_BINDIR}/${NELVA_BUNDLE_NAME}/nelva_speech
  FILES_MATCHING PATTERN "*.py")
install(EXPORT NelvaCoreTargets NAMESPACE NelvaCore::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NelvaCore)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/FindLibUUID.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NelvaCore)

file(WRITE ${CMAKE_BINARY_DIR}/NelvaCoreConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
find_dependency(Threads)
find_dependency(nlohmann_json)
find_dependency(LibUUID)
find_dependency(ICU COMPONENTS uc i18n data)
find_dependency(CURL)
find_dependency(OpenSSL 3)
find_dependency(PkgConfig)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(NelvaLibsecret REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(PangoCairo REQUIRED IMPORTED_TARGET pangocairo cairo-pdf cairo-png)
include("${CMAKE_CURRENT_LIST_DIR}/NelvaSpeechPackages.cmake")
pkg_check_modules(Avahi REQUIRED IMPORTED_TARGET avahi-client)
include("${CMAKE_CURRENT_LIST_DIR}/NelvaCoreTargets.cmake")
set_and_check(NelvaCore_BUNDLE_DIR "@PACKAGE_NELVA_INSTALL_BUNDLE_DIR@")
]=])
set(NELVA_INSTALL_BUNDLE_DIR ${CMAKE_INSTALL_BINDIR}/${NELVA_BUNDLE_NAME})
configure_package_config_file(${CMAKE_BINARY_DIR}/NelvaCoreConfig.cmake.in
  ${CMAKE_BINARY_DIR}/NelvaCoreConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NelvaCore
  PATH_VARS NELVA_INSTALL_BUNDLE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/NelvaCoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/NelvaCoreConfig.cmake
  ${CMAKE_BINARY_DIR}/NelvaCoreConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/NelvaSpeechPackages.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/NelvaCore)
