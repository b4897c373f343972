# The Debian libraries of the speech-analysis layer: pocketsphinx (with sphinxbase) and its US
# English model folder, libsoxr for sample-rate conversion and flite's CMU lexicon for the
# pronunciation of words the dictionary lacks. Included by the build and by the installed
# package, so both see the same imported targets.
find_package(PkgConfig REQUIRED)
if(NOT TARGET Nelva::Pocketsphinx)
  pkg_check_modules(NelvaPocketsphinx REQUIRED pocketsphinx)
  pkg_get_variable(NELVA_POCKETSPHINX_MODEL_DIR pocketsphinx modeldir)
  # Debian's pocketsphinx.pc names an include folder that does not exist (/usr/include/sphinxbase),
  # which CMake refuses on an imported target: only the folders that are there are kept.
  set(nelva_pocketsphinx_includes "")
  foreach(folder ${NelvaPocketsphinx_INCLUDE_DIRS})
    if(IS_DIRECTORY "${folder}")
      list(APPEND nelva_pocketsphinx_includes "${folder}")
    endif()
  endforeach()
  add_library(Nelva::Pocketsphinx INTERFACE IMPORTED)
  set_target_properties(Nelva::Pocketsphinx PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${nelva_pocketsphinx_includes}"
    INTERFACE_LINK_LIBRARIES "${NelvaPocketsphinx_LINK_LIBRARIES}")
endif()
if(NOT TARGET PkgConfig::NelvaSoxr)
  pkg_check_modules(NelvaSoxr REQUIRED IMPORTED_TARGET soxr)
endif()
if(NOT TARGET Nelva::FliteLexicon)
  # Debian's flite1-dev has no pkg-config file.
  find_path(NELVA_FLITE_INCLUDE_DIR flite/flite.h REQUIRED)
  find_library(NELVA_FLITE_LIBRARY flite REQUIRED)
  find_library(NELVA_FLITE_CMULEX_LIBRARY flite_cmulex REQUIRED)
  add_library(Nelva::FliteLexicon INTERFACE IMPORTED)
  set_target_properties(Nelva::FliteLexicon PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${NELVA_FLITE_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${NELVA_FLITE_CMULEX_LIBRARY};${NELVA_FLITE_LIBRARY};m")
endif()
