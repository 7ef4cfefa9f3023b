#pragma once
// Registry values held in memory, for tests of what reads the registry.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace dravensil {

class MapRegistry final : public Registry {
public:
    std::optional<std::string> readString(std::string_view keyPath,
                                          std::string_view valueName) override {
        const auto it = values.find(std::string(keyPath) + "|" + std::string(valueName));
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    void set(std::string_view keyPath, std::string_view valueName, std::string value) {
        values[std::string(keyPath) + "|" + std::string(valueName)] = std::move(value);
    }
    std::map<std::string, std::string> values;  // "keyPath|valueName" → value
};

}  // namespace dravensil
