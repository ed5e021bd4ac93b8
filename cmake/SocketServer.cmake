# Project-wide compiler settings and small helpers used by every folder.

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Warnings stop the build only when asked (CI and scripts/test.sh): a newer
# compiler's new warnings must not break a user's build.
if(SOCKETSERVER_WERROR)
  add_compile_options(-Werror)
endif()

if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "SANITIZE must be empty, 'address' or 'thread', not '${SANITIZE}'")
endif()

# ss_add_folders(folder ...)
# add_subdirectory for each folder below the current source folder, in the
# order given. Every folder named is required: a missing one (or one without
# a CMakeLists.txt) stops the configure with its name, so that a misspelt or
# deleted folder cannot drop a library and its tests unnoticed.
function(ss_add_folders)
  foreach(folder IN LISTS ARGN)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${path})
    if(NOT IS_DIRECTORY ${path})
      message(FATAL_ERROR "Folder '${shown}' is listed in ${CMAKE_CURRENT_LIST_FILE} but does not exist.")
    endif()
    if(NOT EXISTS ${path}/CMakeLists.txt)
      message(FATAL_ERROR "Folder '${shown}' is listed in ${CMAKE_CURRENT_LIST_FILE} but has no CMakeLists.txt.")
    endif()
    add_subdirectory(${folder})
  endforeach()
endfunction()

# ss_require_libfuzzer()
# Stops the configure unless the C++ compiler is clang and can link a
# libFuzzer target (the compiler-rt package may be missing).
function(ss_require_libfuzzer)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SOCKETSERVER_FUZZ needs clang with libFuzzer; the C++ compiler is "
                        "${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER}). Configure with "
                        "-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang, or turn SOCKETSERVER_FUZZ off.")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
  ]] SOCKETSERVER_LIBFUZZER_LINKS)
  if(NOT SOCKETSERVER_LIBFUZZER_LINKS)
    unset(SOCKETSERVER_LIBFUZZER_LINKS CACHE)  # checked again on the next configure
    message(FATAL_ERROR "SOCKETSERVER_FUZZ: ${CMAKE_CXX_COMPILER} cannot link a libFuzzer target "
                        "(-fsanitize=fuzzer); install clang's runtime libraries (scripts/setup.sh does), "
                        "or turn SOCKETSERVER_FUZZ off.")
  endif()
endfunction()

# ss_add_library(NAME folder-library SOURCES ... [DEPS ...])
# One static library per source folder; the folder itself is the include root
# below src/, so code includes "platform/com/Variant.h", "protocol/DataBlock.h".
function(ss_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ss_add_test(NAME test-executable SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest executable in build/bin whose cases are registered with CTest.
function(ss_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()

# ss_add_benchmark(NAME executable SOURCES ... [DEPS ...])
# A Google Benchmark program in build/bin; run by hand, never by CTest.
function(ss_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
