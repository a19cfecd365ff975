# Script mode: embeds every file of a built folder (BASE), whose file names
# are known only after the build, using the parlix_embed generator. REQUIRED
# names files (relative to BASE) that the build must have left there.
file(GLOB_RECURSE FILES LIST_DIRECTORIES false ${BASE}/*)
if(NOT FILES)
  message(FATAL_ERROR "The build left no files in ${BASE}")
endif()
foreach(required IN LISTS REQUIRED)
  if(NOT EXISTS ${BASE}/${required})
    message(FATAL_ERROR "The build left no ${BASE}/${required}")
  endif()
endforeach()
list(SORT FILES)
include(${EMBED_SCRIPT})
# The generated source names the files only; make sure its object is rebuilt
# whenever the files were rebuilt.
file(TOUCH ${OUT_CPP})
