# socketserver_add_class_library(NAME source ...)
# A class library the server loads: a shared module that exports only its
# four entry points (SOCKETSERVER_KIT_LIBRARY), with the kit linked into it
# and kept private to it.
function(socketserver_add_class_library name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE SocketServerKit::kit)
  target_compile_features(${name} PRIVATE cxx_std_20)
  set_target_properties(${name} PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endfunction()
