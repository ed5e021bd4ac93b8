# The object runtime: objects, error information, type information, message
# queues and apartments, marshalling, synchronised calls, activation and
# component categories.
ss_add_library(ss_platform_comrt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TaskMem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorInfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Event.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadMessages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Apartment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CallTask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Synchronize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TransitValue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Proxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchProxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClassFactoryProxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Marshal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClassTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TypeInfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InprocServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Activation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Categories.cpp
  DEPS ss_platform_com ss_platform_registry ss_platform_text Threads::Threads ${CMAKE_DL_LIBS}
)
