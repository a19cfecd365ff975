# parlix_embed(<target> <symbol> <file>...)
#
# Compiles the given files into <target> as read-only byte arrays. The generated
# header <symbol>.h declares
#   namespace parlix::embedded { struct File { std::string_view path; std::string_view data; };
#                                std::span<const File> <symbol>(); }
# where path is the file's path relative to the BASE directory (default: the
# directory of the first file). Files are regenerated when they change.
function(parlix_embed target symbol)
  cmake_parse_arguments(ARG "" "BASE" "FILES" ${ARGN})
  set(files ${ARG_FILES} ${ARG_UNPARSED_ARGUMENTS})
  if(NOT ARG_BASE)
    list(GET files 0 first)
    get_filename_component(ARG_BASE ${first} DIRECTORY)
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(out_cpp ${out_dir}/${symbol}.cpp)
  set(out_h ${out_dir}/${symbol}.h)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DBASE=${ARG_BASE} -DOUT_CPP=${out_cpp}
            -DOUT_H=${out_h} "-DFILES=${files}" -P ${PARLIX_EMBED_SCRIPT}
    DEPENDS ${files} ${PARLIX_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
  # The object embeds the files' bytes, so it must be rebuilt when they change.
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS "${files}")
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
set(PARLIX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ParlixEmbedGenerate.cmake CACHE INTERNAL "")
# Embeds a whole built folder in script mode; see ParlixEmbedFolder.cmake.
set(PARLIX_EMBED_FOLDER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ParlixEmbedFolder.cmake CACHE INTERNAL "")
