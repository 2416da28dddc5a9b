# The layers of libqvrapi. Each layer is one object library (qvrapi_<name>,
# slashes as underscores) whose objects all go into the one libqvrapi.so.
# A layer owns the headers of lib/ that its sources implement (lib/F/X.h for
# a source X.cpp, F being the layer's family) and the header-only headers it
# names; it declares the layers whose headers its own headers may include.
# The build checks every owned header against that declaration, so an
# include against the layer order stops the build and names both layers.
#
#   qv_add_layer(name [USES layer...] [HEADERS header...] [SOURCES source...])
#   qv_layer_sources(name source...)      more sources, from another folder
#   qv_check_layers()                     once, after every layer is added
#
# HEADERS are paths under lib/ ("util/Vector.h"). Sources are relative to
# the folder whose CMakeLists.txt names them.

set(QV_LAYER_STAMPS ${PROJECT_BINARY_DIR}/layers)

# Everything a layer's sources compile with; libqvrapi's users get the
# public part through qvrapi itself.
add_library(qvrapi_build INTERFACE)
target_include_directories(qvrapi_build INTERFACE ${PROJECT_SOURCE_DIR}/lib)
target_link_libraries(qvrapi_build INTERFACE Threads::Threads)
target_compile_definitions(qvrapi_build INTERFACE QV_CATALOG_DIR="${QV_CATALOG_DIR}")

function(qv_layer_target out name)
  string(REPLACE "/" "_" id "${name}")
  set(${out} qvrapi_${id} PARENT_SCOPE)
endfunction()

function(qv_add_layer name)
  cmake_parse_arguments(ARG "" "" "USES;HEADERS;SOURCES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QV_LAYER_USES_${name} ${ARG_USES})
  set_property(GLOBAL PROPERTY QV_LAYER_HEADERS_${name} ${ARG_HEADERS})
  if(ARG_SOURCES)
    qv_layer_sources(${name} ${ARG_SOURCES})
  endif()
endfunction()

function(qv_layer_sources name)
  qv_layer_target(target ${name})
  # A layer of headers alone has no object library.
  if(NOT TARGET ${target})
    add_library(${target} OBJECT)
    target_link_libraries(${target} PRIVATE qvrapi_build)
    target_sources(qvrapi PRIVATE $<TARGET_OBJECTS:${target}>)
  endif()
  string(REGEX REPLACE "/.*" "" family "${name}")
  foreach(source ${ARGN})
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    get_filename_component(base ${source} NAME_WE)
    if(EXISTS ${PROJECT_SOURCE_DIR}/lib/${family}/${base}.h)
      set_property(GLOBAL APPEND PROPERTY QV_LAYER_HEADERS_${name} ${family}/${base}.h)
    endif()
  endforeach()
endfunction()

# The layers `name` may reach: itself and, through its USES, every layer
# below it. A cycle in the declarations is refused.
function(qv_layer_reach out name path)
  if(name IN_LIST path)
    string(REPLACE ";" " -> " shown "${path};${name}")
    message(FATAL_ERROR "The layers use each other in a cycle: ${shown}")
  endif()
  get_property(declared GLOBAL PROPERTY QV_LAYERS)
  if(NOT name IN_LIST declared)
    list(GET path -1 user)
    message(FATAL_ERROR "Layer ${user} uses ${name}, which is no layer")
  endif()
  get_property(uses GLOBAL PROPERTY QV_LAYER_USES_${name})
  set(reach ${name})
  foreach(used ${uses})
    qv_layer_reach(below ${used} "${path};${name}")
    list(APPEND reach ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

function(qv_check_layers)
  get_property(layers GLOBAL PROPERTY QV_LAYERS)
  file(MAKE_DIRECTORY ${QV_LAYER_STAMPS})

  # Every header of lib/ belongs to exactly one layer.
  set(owners "")
  foreach(layer ${layers})
    get_property(headers GLOBAL PROPERTY QV_LAYER_HEADERS_${layer})
    foreach(header ${headers})
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/lib/${header})
        message(FATAL_ERROR "Layer ${layer} names lib/${header}, which does not exist")
      endif()
      if(DEFINED owner_${header})
        message(FATAL_ERROR "lib/${header} belongs to both ${owner_${header}} and ${layer}")
      endif()
      set(owner_${header} ${layer})
      string(APPEND owners "set(\"QV_OWNER_${header}\" ${layer})\n")
    endforeach()
  endforeach()
  file(GLOB_RECURSE all_headers RELATIVE ${PROJECT_SOURCE_DIR}/lib
    CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/*.h)
  foreach(header ${all_headers})
    if(NOT DEFINED owner_${header})
      message(FATAL_ERROR "lib/${header} belongs to no layer: give it a source "
        "in its family's folder or name it in a layer's HEADERS")
    endif()
  endforeach()
  file(WRITE ${QV_LAYER_STAMPS}/owners.cmake "${owners}")

  foreach(layer ${layers})
    qv_layer_reach(reach ${layer} "")
    qv_layer_target(target ${layer})
    get_property(headers GLOBAL PROPERTY QV_LAYER_HEADERS_${layer})
    file(WRITE ${QV_LAYER_STAMPS}/${target}.cmake
      "set(LAYER \"${layer}\")\nset(REACH \"${reach}\")\nset(HEADERS \"${headers}\")\n"
      "set(LIB \"${PROJECT_SOURCE_DIR}/lib\")\n")
    list(TRANSFORM headers PREPEND ${PROJECT_SOURCE_DIR}/lib/)
    add_custom_command(
      OUTPUT ${QV_LAYER_STAMPS}/${target}.checked
      COMMAND ${CMAKE_COMMAND}
        -DINPUT=${QV_LAYER_STAMPS}/${target}.cmake
        -DOWNERS=${QV_LAYER_STAMPS}/owners.cmake
        -DSTAMP=${QV_LAYER_STAMPS}/${target}.checked
        -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
      DEPENDS ${headers} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
        ${QV_LAYER_STAMPS}/${target}.cmake ${QV_LAYER_STAMPS}/owners.cmake
      COMMENT "Checking the includes of layer ${layer}"
      VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${QV_LAYER_STAMPS}/${target}.checked)
    add_dependencies(qvrapi ${target}_includes)
  endforeach()
endfunction()
