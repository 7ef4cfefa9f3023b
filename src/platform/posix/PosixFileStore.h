#pragma once
// Whole-file reads on POSIX systems.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileStore.h"

namespace dravensil {

// FileStore on the file system.
class PosixFileStore final : public FileStore {
public:
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& path,
                                                      std::size_t maxBytes) override;
};

}  // namespace dravensil
