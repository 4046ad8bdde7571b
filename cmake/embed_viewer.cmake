# Writes a C++ source holding the viewer's script (its modules bundled into
# one, see bundle_viewer.cmake) and style as string constants, with the
# SHA-256 digests (hex) that the page's content security policy names.
#   cmake -DOUT=file.cpp -DSCRIPT=viewer.bundle.js -DSTYLE=viewer.css -P embed_viewer.cmake
file(READ "${SCRIPT}" script)
file(READ "${STYLE}" style)
foreach(text IN ITEMS script style)
  string(FIND "${${text}}" ")qmembed\"" bad)
  if(NOT bad EQUAL -1)
    message(FATAL_ERROR "the viewer's ${text} holds the string delimiter")
  endif()
endforeach()
string(SHA256 scriptHash "${script}")
string(SHA256 styleHash "${style}")
# A raw string literal may be long, but keep each piece well below what any
# compiler takes.
function(pieces var out)
  string(LENGTH "${${var}}" n)
  set(acc "")
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${${var}}" ${i} 16000 piece)
    string(APPEND acc "R\"qmembed(${piece})qmembed\"\n")
    math(EXPR i "${i} + 16000")
  endwhile()
  if(acc STREQUAL "")
    set(acc "\"\"")
  endif()
  set(${out} "${acc}" PARENT_SCOPE)
endfunction()
pieces(script scriptPieces)
pieces(style stylePieces)
file(WRITE "${OUT}.tmp" "// Generated from src/html/viewer; do not edit.
namespace qm::viewer {
extern const char kScript[];
extern const char kStyle[];
extern const char kScriptSha256[];
extern const char kStyleSha256[];
const char kScript[] =
${scriptPieces};
const char kStyle[] =
${stylePieces};
const char kScriptSha256[] = \"${scriptHash}\";
const char kStyleSha256[] = \"${styleHash}\";
}  // namespace qm::viewer
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
