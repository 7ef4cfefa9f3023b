// The INI reader (system.ini, registry stand-in, data log) on any text. Every key line the
// scanner finds in the first section of its name is found again by name; the value found is the
// first key of that name in that section, and lies inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/IniParse.h"

namespace {

bool seenBefore(const std::vector<std::string_view>& names, std::string_view name) {
    for (const std::string_view seen : names) {
        if (dravensil::sameIniName(seen, name))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniScanner scanner(text);
    IniLine line;
    std::vector<std::string_view> sections;
    std::vector<std::string_view> keys;  // of the current section
    bool firstOfItsName = false;
    while (scanner.next(line)) {
        if (line.begin > line.textEnd || line.textEnd > line.end || line.end > size)
            std::abort();
        if (line.kind == IniLine::Kind::Section) {
            firstOfItsName = !seenBefore(sections, line.name);
            sections.push_back(line.name);
            keys.clear();
        } else if (line.kind == IniLine::Kind::Key && firstOfItsName) {
            const auto found = findIniValue(text, sections.back(), line.name);
            if (!found || found->data() < text.data() ||
                found->data() + found->size() > text.data() + text.size())
                std::abort();
            if (!seenBefore(keys, line.name) && found->data() != line.value.data())
                std::abort();
            keys.push_back(line.name);
        }
    }
    return 0;
}
