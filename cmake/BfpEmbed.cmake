# Compiles files into the executable: bfp_embed_files(<target> <out.cpp>
# FUNCTION <name> BASE <folder> FILES <file>...) adds a generated C++ source to
# <target> that defines bfp::shell::<name>(), the table of those files (see
# app/shell/embedded_files.h). The source is generated again whenever one of
# the files changes.
set(BFP_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/BfpEmbedGenerate.cmake)

function(bfp_embed_files target out)
  cmake_parse_arguments(EMBED "" "FUNCTION;BASE" "FILES" ${ARGN})
  set(names)
  foreach(f ${EMBED_FILES})
    file(RELATIVE_PATH rel ${EMBED_BASE} ${f})
    list(APPEND names ${rel})
  endforeach()
  string(REPLACE ";" "|" names_arg "${names}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DBASE=${EMBED_BASE} "-DNAMES=${names_arg}" -DOUT=${out} -DFUNCTION=${EMBED_FUNCTION} -P ${BFP_EMBED_SCRIPT}
    DEPENDS ${EMBED_FILES} ${BFP_EMBED_SCRIPT}
    COMMENT "Embedding ${names}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
