# Script mode: embeds every file of a built frontend folder (BASE), whose file
# names are known only after the build, using the parlix_embed generator.
file(GLOB_RECURSE FILES LIST_DIRECTORIES false ${BASE}/*)
if(NOT EXISTS ${BASE}/index.html)
  message(FATAL_ERROR "The frontend build left no ${BASE}/index.html")
endif()
list(SORT FILES)
include(${EMBED_SCRIPT})
# The generated source names the files only; make sure its object is rebuilt
# whenever the files were rebuilt.
file(TOUCH ${OUT_CPP})
