#pragma once
// Reading `dravensil --check`'s report in tests.
#include <string>

namespace dravensil::itest {

// The ✗ line that contains text, with its fix line; empty when there is none.
inline std::string failedItem(const std::string& out, const std::string& text) {
    const std::size_t at = out.find(text);
    if (at == std::string::npos)
        return {};
    const std::size_t start = out.rfind('\n', at) + 1;
    if (out.compare(start, std::string("✗").size(), "✗") != 0)
        return {};
    const std::size_t lineEnd = out.find('\n', at);
    const std::size_t fixEnd = out.find('\n', lineEnd + 1);
    return out.substr(start, fixEnd - start);
}

}  // namespace dravensil::itest
