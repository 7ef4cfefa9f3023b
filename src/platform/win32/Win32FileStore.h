#pragma once
// FileStore on Windows: file names are GBK texts, opened through the Unicode calls.
#include "platform/FileStore.h"

namespace dravensil {

class Win32FileStore final : public FileStore {
public:
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& path,
                                                      std::size_t maxBytes) override;
};

}  // namespace dravensil
