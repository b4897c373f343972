# One library target per subsystem folder. The sources of a folder are found by glob so that a
# new module needs no build edit; the dependency list is the subsystem graph and is the only
# thing written here by hand, so a wrong include across subsystems fails to link.
set(NELVA_LIBRARY_TARGETS "")

function(nelva_subsystem target folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PACKAGES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_PACKAGES})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                   $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS} ${ARG_PACKAGES})
  endif()
  add_library(NelvaCore::${target} ALIAS ${target})
  set(NELVA_LIBRARY_TARGETS ${NELVA_LIBRARY_TARGETS} ${target} PARENT_SCOPE)
endfunction()

# A header-only target for the few headers a subsystem uses without linking the code of their
# folder (the connectors read setup's seal routine). HEADERS lists every header it holds, as paths
# from the repository root: those, and only those, may be included from the subsystems that build
# on the target (scripts/check-includes reads the list; it also keeps the folders pointing one
# way, so a header-only target never lets a folder include one that builds on it).
function(nelva_header_target target)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPENDS" ${ARGN})
  if(NOT ARG_HEADERS)
    message(FATAL_ERROR "${target}: a header-only target lists its headers")
  endif()
  foreach(header ${ARG_HEADERS})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: ${header} does not exist")
    endif()
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(ARG_DEPENDS)
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  endif()
  set_property(TARGET ${target} PROPERTY NELVA_HEADERS ${ARG_HEADERS})
  add_library(NelvaCore::${target} ALIAS ${target})
  set(NELVA_LIBRARY_TARGETS ${NELVA_LIBRARY_TARGETS} ${target} PARENT_SCOPE)
endfunction()
