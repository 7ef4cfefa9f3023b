#pragma once
// Configuration sources that hold nothing: every INI read answers its default and every write
// fails; the registry has no values. For engine code whose configuration does not matter.
#include <optional>
#include <string>
#include <string_view>

#include "platform/IniFile.h"
#include "platform/Registry.h"

namespace dravensil {

class NoIni final : public IniStore {
public:
    std::string read(const std::string&, std::string_view, std::string_view,
                     std::string_view defaultValue, std::size_t) override {
        return std::string(defaultValue);
    }
    bool write(const std::string&, std::string_view, std::string_view, std::string_view) override {
        return false;
    }
};

class NoRegistry final : public Registry {
public:
    std::optional<std::string> readString(std::string_view, std::string_view) override {
        return std::nullopt;
    }
};

}  // namespace dravensil
