# Fails when a file under src/ includes a header of a folder listed after its
# own: the folders are given lowest first, and each may use only those before
# it. It fails too on the pairs below, which the order allows but the design
# does not. Run as
#   cmake -DSOURCE_DIR=<repo> "-DFOLDERS=src/platform/base;..." -P CheckLayers.cmake
# There are no exceptions.

# "user|used": folders that may not use a folder below them. The providers,
# the operation layer and the COM server reach the database through db's
# statements and transactions only, never through the engine's handles.
set(FORBIDDEN
  "src/appserver/provider|src/appserver/db/fb"
  "src/appserver/object|src/appserver/db/fb"
  "src/appserver/comserver|src/appserver/db/fb")

# The folder (of FOLDERS) a path lies in: the longest that is a prefix.
function(folder_of path result)
  set(best "")
  foreach(folder IN LISTS FOLDERS)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    string(LENGTH "${best}" bestLength)
    if(head STREQUAL "${folder}/" AND length GREATER bestLength)
      set(best "${folder}")
    endif()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(failures "")
set(bypasses "")
foreach(source IN LISTS sources)
  folder_of("${source}" from)
  if(from STREQUAL "")
    continue()
  endif()
  list(FIND FOLDERS "${from}" fromIndex)
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    folder_of("src/${header}" to)
    if(to STREQUAL "")
      continue()
    endif()
    list(FIND FOLDERS "${to}" toIndex)
    list(FIND FORBIDDEN "${from}|${to}" forbiddenIndex)
    if(toIndex GREATER fromIndex)
      string(APPEND failures "  ${source} includes \"${header}\" (${from} may not use ${to})\n")
    elseif(forbiddenIndex GREATER -1)
      string(APPEND bypasses "  ${source} includes \"${header}\" (${from} may not use ${to})\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "" OR NOT bypasses STREQUAL "")
  set(report "")
  if(NOT failures STREQUAL "")
    string(APPEND report "Includes pointing up the folder order:\n${failures}")
  endif()
  if(NOT bypasses STREQUAL "")
    string(APPEND report "Includes passing over the layer between:\n${bypasses}")
  endif()
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH sources count)
list(LENGTH FORBIDDEN forbiddenCount)
message(STATUS "${count} files under src/ include only folders below their own, and none of the ${forbiddenCount} forbidden pairs")
