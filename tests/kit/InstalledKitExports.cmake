# A class library built from the installed kit exports the four entry points
# and nothing else, whichever way it is built: with pkg-config (by hand, as
# the guide shows) and with socketserver_add_class_library.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DCMAKE_BUILT=liborderbook.so -P this
set(expected "DllCanUnloadNow;DllGetClassObject;DllRegisterServer;DllUnregisterServer")

function(check_exports library)
  execute_process(COMMAND nm -D --defined-only ${library} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm cannot read ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  if(NOT names STREQUAL expected)
    list(LENGTH names count)
    message(FATAL_ERROR "${library} exports ${count} symbols, not only the four entry points: ${names}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component kit --prefix ${WORK_DIR}/prefix
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the kit does not install")
endif()
set(ENV{PKG_CONFIG_PATH} ${WORK_DIR}/prefix/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs socketserver-kit OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find the installed kit")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CXX} -shared -fPIC -fvisibility=hidden -o ${WORK_DIR}/liborderbook.so ${SOURCE_DIR}/samples/orderbook/OrderBook.cpp
                        ${flags} RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the sample does not build with pkg-config's flags:\n${errors}")
endif()
check_exports(${WORK_DIR}/liborderbook.so)
check_exports(${CMAKE_BUILT})
file(REMOVE_RECURSE ${WORK_DIR})
