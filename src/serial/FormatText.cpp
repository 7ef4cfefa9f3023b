/*
 * Formats printf-style text in two passes. The length is measured first on a copy of the
 * arguments, then the text is written into a string with one spare byte for the terminator. Output
 * that is empty or fails gives an empty string.
 */
#include "serial/FormatText.h"

#include <cstdarg>
#include <cstdio>

namespace dravensil {

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    return text;
}

}  // namespace dravensil
