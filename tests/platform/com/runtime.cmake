# Tests of the object runtime, with a small in-process server library that
# the activation tests register through the regsvr tool.
add_library(ss_test_inproc_server SHARED ${CMAKE_CURRENT_LIST_DIR}/TestInprocServer.cpp)
target_include_directories(ss_test_inproc_server PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ss_test_inproc_server PRIVATE ss_platform_comrt)
set_target_properties(ss_test_inproc_server PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The runtime linked in stays private to the library.
target_link_options(ss_test_inproc_server PRIVATE -Wl,--exclude-libs,ALL)

ss_add_test(test_platform_comrt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ComTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageQueueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MarshalTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TypeInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SynchronizeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClassTableTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ActivationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CategoriesTest.cpp
  DEPS ss_platform_comrt
  LABELS platform)
add_dependencies(test_platform_comrt ss_test_inproc_server regsvr)
target_compile_definitions(test_platform_comrt PRIVATE
  SS_TEST_INPROC_SERVER="$<TARGET_FILE:ss_test_inproc_server>"
  SS_REGSVR="$<TARGET_FILE:regsvr>")
