// The caption rule: which part of a text material's styled content is its
// caption text.
#pragma once

#include <string>
#include <string_view>

namespace draft2srt {

// The caption text of a styled content: on each line (only a line feed ends
// a line), the text between the first "000>" and the last "</size" after it;
// the captures of all lines joined with nothing between them.
std::string extract_caption(std::string_view content);

// Appends the caption text of content to out.
void append_caption(std::string& out, std::string_view content);

// The same for a content given as a JSON string's text as it stands in the
// document: escapes undecoded, every one of them of one character (\" \\ \/
// \b \f \n \r \t; no \u), as the JSON reader checked them. Appends what
// append_caption appends for the content the text stands for, cut from the
// text before it is decoded (only the caption is).
void append_caption_escaped(std::string& out, std::string_view text);

}  // namespace draft2srt
