# Run by the build for one layer (cmake -P): every header the layer owns may
# include the headers of its own layer and of the layers it reaches, nothing
# above. INPUT sets LAYER, REACH, HEADERS (paths under LIB); OWNERS maps each header of lib/
# to its layer; STAMP is touched when all is well.
cmake_policy(SET CMP0057 NEW)
include(${INPUT})
include(${OWNERS})

set(faults "")
foreach(header ${HEADERS})
  file(STRINGS ${LIB}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT DEFINED "QV_OWNER_${included}")
      continue()
    endif()
    set(owner "${QV_OWNER_${included}}")
    if(NOT owner IN_LIST REACH)
      string(APPEND faults "  lib/${header} includes ${included}: layer ${LAYER} may not use layer ${owner}\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the layer order:\n${faults}"
    "The order is in README.md (Layout); a layer's USES are in its CMakeLists.txt.")
endif()
file(TOUCH ${STAMP})
