# CMake functions that run halvane-embed-assets. Include this file where they are used.
include_guard(GLOBAL)

# halvane_embed_page(TARGET <library> ROOT <folder> FUNCTION <ns::name> [FALLBACK <folder>])
# A static library whose one function returns the halvane::assets::AssetTable of every file
# under ROOT, or under FALLBACK while ROOT has no index.html. Adding, removing or changing a
# file re-embeds: the file list is globbed at every build and kept in a stamp that changes when
# the list does, and every file is a dependency of the generation.
function(halvane_embed_page)
  cmake_parse_arguments(E "" "TARGET;ROOT;FUNCTION;FALLBACK" "" ${ARGN})
  # Watch ROOT even while the fallback is in use, so that a page built later is picked up.
  file(GLOB_RECURSE root_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_ROOT}/*")
  set(folder "${E_ROOT}")
  set(files ${root_files})
  if(E_FALLBACK AND NOT EXISTS "${E_ROOT}/index.html")
    set(folder "${E_FALLBACK}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_FALLBACK}/*")
  endif()
  list(SORT files)

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}")
  set(stamp "${out_dir}/files.stamp")
  string(REPLACE ";" "\n" file_lines "${folder}\n${files}")
  file(CONFIGURE OUTPUT "${stamp}" CONTENT "${file_lines}\n")  # rewritten only on a change

  set(source "${out_dir}/${E_TARGET}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND halvane-embed-assets page --root "${folder}" --function "${E_FUNCTION}"
            --output "${source}"
    DEPENDS halvane-embed-assets "${stamp}" ${files}
    COMMENT "Embedding the page files of ${folder}"
    VERBATIM)
  add_library(${E_TARGET} STATIC "${source}")
  target_link_libraries(${E_TARGET} PUBLIC halvane_assets)
endfunction()

# halvane_embed_file(NAME <name> INPUT <file> FUNCTION <ns::name> SOURCE_VARIABLE <var>
#                    [JSON] [RGBA <WxH>])
# Generates a source defining `std::span<const std::uint8_t> <ns::name>()` over the file's bytes
# (checked to be JSON with JSON), or over a PNG decoded to raw RGBA of the given size with RGBA,
# and stores its path in <var> for a library of the caller's.
function(halvane_embed_file)
  cmake_parse_arguments(E "JSON" "NAME;INPUT;FUNCTION;RGBA;SOURCE_VARIABLE" "" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_NAME}.cpp")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  if(E_RGBA)
    set(mode rgba --size "${E_RGBA}")
  elseif(E_JSON)
    set(mode bytes --json)
  else()
    set(mode bytes)
  endif()
  add_custom_command(
    OUTPUT "${source}"
    COMMAND halvane-embed-assets ${mode} --input "${E_INPUT}" --function "${E_FUNCTION}"
            --output "${source}"
    DEPENDS halvane-embed-assets "${E_INPUT}"
    COMMENT "Compiling in ${E_INPUT}"
    VERBATIM)
  set(${E_SOURCE_VARIABLE} "${source}" PARENT_SCOPE)
endfunction()
