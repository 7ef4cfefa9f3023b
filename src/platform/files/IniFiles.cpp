#include "platform/IniFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/IniFileAccess.h"
#include "platform/IniParse.h"
#include "platform/TextCodec.h"
#include "platform/files/IniFiles.h"

namespace dravensil {

namespace {

// What a write needs to know about a file to append to it without reading it.
struct FileIndex {
    bool valid = false;                        // false: read the file before using this
    FileIdentity identity;                     // the file this index describes
    std::unordered_set<std::string> sections;  // upper-cased names of all sections
    bool lastSectionAppendable = false;        // last header is the first of its name
    std::string lastSection;                   // upper-cased name of the last section
    // The key names of the last section. While they come in ascending order, as the time
    // stamps of a data log do, the greatest one tells a new key from one the section holds, and
    // a file of any length is indexed in bounded memory; otherwise their hashes do.
    bool keysAscending = true;
    std::string greatestKey;                          // upper-cased; empty when no key yet
    std::unordered_set<std::size_t> lastSectionKeys;  // hashes, when not keysAscending
    bool endsWithLineEnd = true;                      // false: the last line lacks its line end
    std::string lineEnd = "\n";                       // line end used for new lines
};

std::size_t keyHash(std::string_view key) {
    return std::hash<std::string>{}(upperGbk(key));
}

// Whether the last section holds key (upper-cased); nullopt when the index cannot tell (a key
// below the greatest of ascending keys), and the file must be indexed with hashes.
std::optional<bool> holdsKey(const FileIndex& index, const std::string& upperKey) {
    if (!index.keysAscending) {
        return index.lastSectionKeys.contains(std::hash<std::string>{}(upperKey));
    }
    if (index.greatestKey.empty() || upperKey > index.greatestKey) {
        return false;
    }
    if (upperKey == index.greatestKey) {
        return true;
    }
    return std::nullopt;
}

// Builds an index from the file's lines, given in pieces of whole lines.
class IndexBuilder {
public:
    IndexBuilder(const FileIdentity& identity, bool hashKeys) : hashKeys_(hashKeys) {
        index_.valid = true;
        index_.identity = identity;
        index_.keysAscending = !hashKeys;
    }

    void scan(std::string_view lines) {
        if (!sawText_ && !lines.empty()) {
            sawText_ = true;
            const std::size_t firstNewline = lines.find('\n');
            if (firstNewline != std::string_view::npos && firstNewline > 0 &&
                lines[firstNewline - 1] == '\r') {
                index_.lineEnd = "\r\n";
            }
        }
        if (!lines.empty()) {
            index_.endsWithLineEnd = lines.back() == '\n';
        }
        IniScanner scanner(lines);
        IniLine line;
        while (scanner.next(line)) {
            if (line.kind == IniLine::Kind::Section) {
                index_.lastSection = upperGbk(line.name);
                index_.lastSectionAppendable = index_.sections.insert(index_.lastSection).second;
                index_.keysAscending = !hashKeys_;
                index_.greatestKey.clear();
                index_.lastSectionKeys.clear();
            } else if (line.kind == IniLine::Kind::Key && index_.lastSectionAppendable) {
                addKey(line.name);
            }
        }
    }

    FileIndex take() { return std::move(index_); }

private:
    void addKey(std::string_view name) {
        if (hashKeys_) {
            index_.lastSectionKeys.insert(keyHash(name));
            return;
        }
        if (!index_.keysAscending) {
            return;
        }
        key_.assign(name);
        upperGbkInPlace(key_);
        if (index_.greatestKey.empty() || key_ > index_.greatestKey) {
            index_.greatestKey.swap(key_);
        } else {
            index_.keysAscending = false;  // this section needs the hashes: see indexFile
        }
    }

    FileIndex index_;
    bool hashKeys_;
    bool sawText_ = false;
    std::string key_;  // reused for each key name
};

FileIndex buildIndex(std::string_view text, const FileIdentity& identity, bool hashKeys) {
    IndexBuilder builder(identity, hashKeys);
    builder.scan(text);
    FileIndex index = builder.take();
    if (!index.keysAscending && !hashKeys) {
        return buildIndex(text, identity, true);
    }
    return index;
}

// Indexes the file's first size bytes, read in pieces so that memory stays bounded whatever the
// file's length; nullopt on a read failure.
std::optional<FileIndex> indexFile(const UpdateFile& file, const FileIdentity& identity,
                                   bool hashKeys = false) {
    constexpr std::uint64_t kPiece = 64 * 1024;
    IndexBuilder builder(identity, hashKeys);
    std::string pending;  // a line not yet whole
    for (std::uint64_t offset = 0; offset < identity.size; offset += kPiece) {
        const std::optional<std::string> piece =
            file.readRange(offset, std::min(kPiece, identity.size - offset));
        if (!piece) {
            return std::nullopt;
        }
        pending += *piece;
        const std::size_t lastNewline = pending.rfind('\n');
        if (lastNewline != std::string::npos) {
            builder.scan(std::string_view(pending).substr(0, lastNewline + 1));
            pending.erase(0, lastNewline + 1);
        }
        if (piece->size() < kPiece) {
            break;  // the file ends sooner
        }
    }
    builder.scan(pending);
    FileIndex index = builder.take();
    if (!index.keysAscending && !hashKeys) {
        return indexFile(file, identity, true);
    }
    return index;
}

// Makes index describe the open file, reading it only when the index is not of that file as it
// is now; false on a read failure (the index is then marked invalid).
bool refreshIndex(FileIndex& index, const UpdateFile& file, const FileIdentity& identity) {
    if (index.valid && index.identity == identity) {
        return true;
    }
    index.valid = false;
    std::optional<FileIndex> built = indexFile(file, identity);
    if (!built) {
        return false;
    }
    index = std::move(*built);
    return true;
}

// One file's lock and index. Entries are shared by every IniFiles object of the process.
struct FileEntry {
    std::mutex mutex;                               // held for every read and write of the file
    FileIndex index;                                // guarded by mutex
    std::chrono::steady_clock::time_point lastUse;  // guarded by the table's mutex
};

// Files not used for this long lose their index (a data log file is written for ten minutes,
// then never again); the cap bounds the table when many files are busy at once.
constexpr auto kIdleIndexLife = std::chrono::seconds(60);
constexpr std::size_t kMaxEntries = 4096;

class FileTable {
public:
    std::shared_ptr<FileEntry> entryFor(const std::string& path) {
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        auto found = entries_.find(path);
        if (found == entries_.end()) {
            dropIdle(now);
            found = entries_.emplace(path, std::make_shared<FileEntry>()).first;
        }
        found->second->lastUse = now;
        return found->second;
    }

private:
    // Removes entries that nobody holds and that were idle too long, and while the table is
    // full the least recently used ones.
    void dropIdle(std::chrono::steady_clock::time_point now) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            const bool idle = now - it->second->lastUse > kIdleIndexLife;
            it = idle && it->second.use_count() == 1 ? entries_.erase(it) : std::next(it);
        }
        while (entries_.size() >= kMaxEntries) {
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second.use_count() == 1 &&
                    (oldest == entries_.end() || it->second->lastUse < oldest->second->lastUse)) {
                    oldest = it;
                }
            }
            if (oldest == entries_.end()) {
                return;
            }
            entries_.erase(oldest);
        }
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<FileEntry>> entries_;
};

FileTable& fileTable() {
    static FileTable table;
    return table;
}

bool holdsLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

// Names and values that could not be read back as written are refused.
bool writable(std::string_view section, std::string_view key, std::string_view value) {
    return !holdsLineEnd(section) && section.find(']') == section.npos && !key.empty() &&
           !holdsLineEnd(key) && key.find('=') == key.npos && key.front() != '[' &&
           !holdsLineEnd(value);
}

// The text with key=value placed: replacing the first such key of the first such section,
// after the last key line of that section, or in a new section at the end.
std::string placeKey(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value, const std::string& lineEnd) {
    const std::string keyLine = std::string(key) + "=" + std::string(value);
    IniScanner scanner(text);
    IniLine line;
    bool inSection = false;
    std::optional<IniLine> insertAfter;
    while (scanner.next(line)) {
        if (line.kind == IniLine::Kind::Section) {
            if (insertAfter) {
                break;
            }
            inSection = sameIniName(line.name, section);
            if (inSection) {
                insertAfter = line;
            }
        } else if (inSection && line.kind == IniLine::Kind::Key) {
            if (sameIniName(line.name, key)) {
                return std::string(text.substr(0, line.begin)) + keyLine +
                       std::string(text.substr(line.textEnd));
            }
            insertAfter = line;
        }
    }
    if (insertAfter) {
        const bool hasLineEnd = insertAfter->end > insertAfter->textEnd;
        return std::string(text.substr(0, insertAfter->end)) + (hasLineEnd ? "" : lineEnd) +
               keyLine + (hasLineEnd ? lineEnd : "") + std::string(text.substr(insertAfter->end));
    }
    const bool needsLineEnd = !text.empty() && text.back() != '\n';
    return std::string(text) + (needsLineEnd ? lineEnd : "") + "[" + std::string(section) + "]" +
           lineEnd + keyLine + lineEnd;
}

}  // namespace

std::string IniFiles::read(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t maxLength) {
    std::optional<std::string> text;
    {
        const std::shared_ptr<FileEntry> entry = fileTable().entryFor(path);
        const std::lock_guard lock(entry->mutex);
        text = readWholeFile(path);
    }
    std::string_view value = defaultValue;
    if (text) {
        if (const auto found = findIniValue(*text, trimBlanks(section), trimBlanks(key))) {
            value = *found;
        }
    }
    return std::string(value.substr(0, maxLength));
}

bool IniFiles::write(const std::string& path, std::string_view section, std::string_view key,
                     std::string_view value) {
    section = trimBlanks(section);
    key = trimBlanks(key);
    if (!writable(section, key, value)) {
        return false;
    }
    const std::string stored = quoteIniValue(value);
    value = stored;
    const std::shared_ptr<FileEntry> entry = fileTable().entryFor(path);
    const std::lock_guard lock(entry->mutex);
    FileIndex& index = entry->index;

    UpdateFile file(path);
    const std::optional<FileIdentity> identity = file.isOpen() ? file.identity() : std::nullopt;
    if (!identity) {
        return false;
    }
    const std::string upperSection = upperGbk(section);
    const std::string upperKey = upperGbk(key);
    if (!refreshIndex(index, file, *identity)) {
        return false;
    }
    const bool inLastSection = index.lastSectionAppendable && index.lastSection == upperSection;
    std::optional<bool> held = inLastSection ? holdsKey(index, upperKey) : std::nullopt;
    if (inLastSection && !held) {
        index.valid = false;
        std::optional<FileIndex> built = indexFile(file, *identity, true);
        if (!built) {
            return false;
        }
        index = std::move(*built);
        held = holdsKey(index, upperKey);
    }

    const bool newSection = !index.sections.contains(upperSection);
    const bool newKeyInLastSection = inLastSection && !held.value_or(true);
    if (newSection || newKeyInLastSection) {
        std::string tail = index.endsWithLineEnd ? "" : index.lineEnd;
        if (newSection) {
            // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on "[" + string.
            tail.append("[").append(section).append("]").append(index.lineEnd);
        }
        tail += std::string(key) + "=" + std::string(value) + index.lineEnd;
        index.valid = false;
        if (!file.append(tail)) {
            return false;
        }
        const std::optional<FileIdentity> after = file.identity();
        if (!after) {
            return false;
        }
        if (after->size != identity->size + tail.size()) {
            return true;  // someone else wrote too: the index is rebuilt on the next write
        }
        if (newSection) {
            index.sections.insert(upperSection);
            index.lastSection = upperSection;
            index.lastSectionAppendable = true;
            index.keysAscending = true;
            index.greatestKey.clear();
            index.lastSectionKeys.clear();
        }
        if (index.keysAscending) {
            index.greatestKey = upperKey;  // above the greatest, or the section's first key
        } else {
            index.lastSectionKeys.insert(std::hash<std::string>{}(upperKey));
        }
        index.endsWithLineEnd = true;
        index.identity = *after;
        index.valid = true;
        return true;
    }

    std::optional<std::string> text;
    text = file.readRange(0, identity->size);
    if (!text) {
        return false;
    }
    index.valid = false;
    const std::string placed = placeKey(*text, section, key, value, index.lineEnd);
    const std::optional<FileIdentity> written = file.replaceWith(placed);
    if (!written) {
        return false;
    }
    index = buildIndex(placed, *written, false);
    return true;
}

void IniFiles::prepareWrite(const std::string& path) {
    const std::shared_ptr<FileEntry> entry = fileTable().entryFor(path);
    const std::lock_guard lock(entry->mutex);
    const UpdateFile file(path, UpdateFile::IfMissing::Fail);
    if (const std::optional<FileIdentity> identity =
            file.isOpen() ? file.identity() : std::nullopt) {
        refreshIndex(entry->index, file, *identity);
    }
}

}  // namespace dravensil
