# parlix_layer(<folder> [USES <layer>...] [LIBS <target>...] [PUBLIC_LIBS <target>...])
#
# Builds src/<folder>/*.cpp as the static library parlix_<folder>. The
# layers below it that its code includes are named with USES, and are
# linked PRIVATE: a layer sees the headers of the layers it names and of no
# other, so an include that points up the stack (server including core, say)
# fails to compile. Third-party libraries that its headers expose go in
# PUBLIC_LIBS, the others in LIBS.
#
# A file named *_posix.cpp is built only outside Windows and *_win.cpp only
# on Windows: the two halves of a module that differs by system, behind one
# header.
#
# Each layer's headers are reached as "<folder>/name.h" through an include
# root of its own, a folder in the build tree that holds only a link to
# src/<folder>.
function(parlix_layer folder)
  cmake_parse_arguments(ARG "" "" "USES;LIBS;PUBLIC_LIBS" ${ARGN})
  set(target parlix_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  add_library(${target} STATIC ${sources})
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  foreach(layer ${ARG_USES})
    target_link_libraries(${target} PRIVATE parlix_${layer})
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} PUBLIC ${ARG_PUBLIC_LIBS})
  set_property(TARGET ${target} PROPERTY PARLIX_USES ${ARG_USES})
endfunction()
