# Tests of the object runtime.
ss_add_test(test_platform_comrt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ComTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageQueueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MarshalTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TypeInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SynchronizeTest.cpp
  DEPS ss_platform_comrt
  LABELS platform com)
