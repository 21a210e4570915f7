// An HTML body read as plain text, for a mail that has no text/plain part:
// tags are dropped, character references decoded, block elements end
// lines, runs of blanks outside <pre> become one blank, and what stands
// in <head>, <script> and <style> is left out. The input is UTF-8 and so
// is the result; it is never longer than the input by more than the line
// ends of its block elements.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

std::string HtmlToText(std::string_view html);

}  // namespace kelpie
