# socketserver_add_class_library(NAME source ...)
# A class library the server loads: a shared module that exports only its
# four entry points (SOCKETSERVER_KIT_LIBRARY), with the kit linked into it
# and kept private to it.
set(_SOCKETSERVER_KIT_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/exports.map" CACHE INTERNAL "")
function(socketserver_add_class_library name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE SocketServerKit::kit)
  target_compile_features(${name} PRIVATE cxx_std_20)
  set_target_properties(${name} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                           LINK_DEPENDS ${_SOCKETSERVER_KIT_EXPORTS})
  # Hidden visibility keeps the library's own symbols in; the version script
  # also keeps in what the standard library's headers mark as visible.
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${_SOCKETSERVER_KIT_EXPORTS})
  # Every symbol resolved at link time, not when the server loads it; a
  # sanitized build leaves the sanitizer's runtime to the program instead.
  if(NOT SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
