# Embeds the page build into the program. tools/embed-assets compresses every file of the
# page build's output folder, hashes its scripts and takes the default window icon from
# icons/icon.ico, writing one generated source that tarvelin_core compiles.
#
# It reads TARVELIN_WEB_DIST and depends on its index.html, so the page build's custom
# command runs first; the tool's depfile lists every file (and folder) it read.

pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)

add_executable(tarvelin_embed_assets tools/embed-assets/embed_assets.cpp)
target_link_libraries(tarvelin_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::LIBPNG)

set(TARVELIN_PAGE_ASSETS_SOURCE "${CMAKE_BINARY_DIR}/generated/page_assets_table.cpp")
add_custom_command(
  OUTPUT "${TARVELIN_PAGE_ASSETS_SOURCE}"
  COMMAND tarvelin_embed_assets
    --dist "${TARVELIN_WEB_DIST}"
    --icon "${CMAKE_SOURCE_DIR}/icons/icon.ico"
    --out "${TARVELIN_PAGE_ASSETS_SOURCE}"
    --depfile "${TARVELIN_PAGE_ASSETS_SOURCE}.d"
  DEPENDS tarvelin_embed_assets "${TARVELIN_WEB_DIST}/index.html" "${CMAKE_SOURCE_DIR}/icons/icon.ico"
  DEPFILE "${TARVELIN_PAGE_ASSETS_SOURCE}.d"
  COMMENT "Embedding the page build from ${TARVELIN_WEB_DIST}"
  VERBATIM)
target_sources(tarvelin_core PRIVATE "${TARVELIN_PAGE_ASSETS_SOURCE}")
