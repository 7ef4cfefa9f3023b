// The INI reader (system.ini, registry stand-in, data log) on any text: every key line the
// scanner finds under a section must be found by name again, with a value that lies inside
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/IniParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniScanner scanner(text);
    IniLine line;
    std::string_view section;
    bool inSection = false;
    while (scanner.next(line)) {
        if (line.begin > line.textEnd || line.textEnd > line.end || line.end > size)
            std::abort();
        if (line.kind == IniLine::Kind::Section) {
            section = line.name;
            inSection = true;
        } else if (line.kind == IniLine::Kind::Key && inSection) {
            const auto found = findIniValue(text, section, line.name);
            if (!found || found->data() < text.data() ||
                found->data() + found->size() > text.data() + text.size())
                std::abort();
        }
    }
    return 0;
}
