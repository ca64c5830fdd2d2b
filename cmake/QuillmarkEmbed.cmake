# quillmark_embed_file(TARGET SOURCE SYMBOL NAMESPACE): builds the bytes of SOURCE into TARGET
# as `NAMESPACE::SYMBOL_bytes` and `NAMESPACE::SYMBOL_size`. An edit of the source re-runs
# configure, and the generated file is rewritten only when it changes.
function(quillmark_embed_file target source symbol namespace)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} embed_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," embed_bytes "${embed_hex}")
  string(REPEAT "0x..," 16 embed_row)
  string(REGEX REPLACE "(${embed_row})" "\\1\n" embed_bytes "${embed_bytes}")
  file(RELATIVE_PATH embed_source ${PROJECT_SOURCE_DIR} ${source})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_data.cpp @ONLY CONTENT
"// Generated from @embed_source@; edit that file, not this one. The trailing zero keeps
// the array non-empty and is not counted.
#include <cstddef>

namespace @namespace@ {

extern const unsigned char @symbol@_bytes[];
extern const std::size_t @symbol@_size;

const unsigned char @symbol@_bytes[] = {
@embed_bytes@
0x00};
const std::size_t @symbol@_size = sizeof(@symbol@_bytes) - 1;

} // namespace @namespace@
")
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_data.cpp)
endfunction()
