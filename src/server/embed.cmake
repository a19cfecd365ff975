# Files of the upload server embedded into parlix_core: the upload page
# template (header upload_page_html.h).
parlix_embed(parlix_core upload_page_html FILES ${CMAKE_CURRENT_LIST_DIR}/upload_page.html)
