// Text for XML and HTML documents (SVG drawings, the view's page, plots
// shown as SVG): whatever bytes a name or string holds, the result is
// well-formed character data that can stand in an element or in a quoted
// attribute, and never markup.
#pragma once

#include <string>
#include <string_view>

namespace qm {

class Out;

// Names and texts of a library, taken as UTF-8: markup characters and both
// quotes as entities; valid UTF-8 sequences of characters XML allows kept;
// control bytes as their control pictures (U+2400 + c, U+2421 for DEL);
// any other byte as U+FFFD.
void putXmlText(Out& f, std::string_view s);
std::string xmlText(std::string_view s);
// Bytes taken as Latin-1 (a plot's labels): markup characters and the
// double quote as entities, bytes of 0x80 and above as the character of
// that number, control bytes as their control pictures.
void putXmlLatin1Text(Out& f, std::string_view s);

}  // namespace qm
