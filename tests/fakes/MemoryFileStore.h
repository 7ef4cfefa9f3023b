#pragma once
// Files in memory, for tests of code that reads whole configuration files.
//
//   MemoryFileStore files;
//   files.put("/report/MyFile/SelfType.001", bytes);
//
// Thread safety: every member may be called from any thread.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileStore.h"

namespace dravensil {

class MemoryFileStore final : public FileStore {
public:
    // Adds or replaces a file.
    void put(const std::string& path, std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
    }
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& path,
                                                      std::size_t maxBytes) override {
        std::lock_guard lock(mutex_);
        const auto it = files_.find(path);
        if (it == files_.end() || it->second.size() > maxBytes)
            return std::nullopt;
        return it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

}  // namespace dravensil
