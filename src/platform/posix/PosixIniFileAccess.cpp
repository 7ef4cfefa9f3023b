/*
 * Implements UpdateFile over one POSIX descriptor. The file is opened read-write in append mode
 * and read by offset with pread. Appends that stop short are undone. A whole replacement is
 * written to a temporary sibling and renamed over the path. identity and replaceWith report
 * device, inode, size and modification time, so a caller can tell whether the file it read is
 * still the one on disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/IniFileAccess.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil {

namespace {

// Device and inode tell which file it is, while size and modification time catch changes made in
// place; the time becomes nanoseconds, e.g. 2 s and 5 ns give 2000000005.
FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// write may take only part of the bytes, so the rest is written in further rounds; EINTR is
// retried, and a zero-byte write counts as failure so the loop cannot spin.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

}  // namespace

// O_APPEND puts every write at the current end whatever other writers did. Without
// IfMissing::Create, a missing file leaves handle_ negative and isOpen false.
UpdateFile::UpdateFile(std::string path, IfMissing ifMissing)
    : path_(std::move(path)),
      handle_(::open(path_.c_str(),
                     O_RDWR | O_APPEND | O_CLOEXEC | (ifMissing == IfMissing::Create ? O_CREAT : 0),
                     0666)) {}

UpdateFile::~UpdateFile() {
    if (isOpen()) {
        ::close(static_cast<int>(handle_));
    }
}

bool UpdateFile::isOpen() const {
    return handle_ >= 0;
}

std::optional<FileIdentity> UpdateFile::identity() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        return std::nullopt;
    }
    return identityOf(st);
}

std::optional<std::string> UpdateFile::readRange(std::uint64_t offset, std::uint64_t size) const {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        // pread leaves the descriptor's offset alone, so reads and appends do not disturb each
        // other.
        const ssize_t done = ::pread(static_cast<int>(handle_), text.data() + got,
                                     text.size() - got, static_cast<off_t>(offset + got));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            return std::nullopt;
        }
        if (done == 0) {
            text.resize(got);  // the file ends sooner
            break;
        }
        got += static_cast<std::size_t>(done);
    }
    return text;
}

// An append that stops short (a full disk, a file size limit) is taken off the file again, so
// that it only ever holds whole lines; a file that grew by more than the append has another
// writer's bytes at its end and is left alone.
bool UpdateFile::append(std::string_view bytes) {
    const int fd = static_cast<int>(handle_);
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        return false;
    }
    if (writeAll(fd, bytes)) {
        return true;
    }
    struct stat now {};
    // Example: before 100 bytes, appending 20. At 112, only part of this append landed and the
    // file is cut back to 100. At 125, another writer has added bytes and the file is kept.
    if (::fstat(fd, &now) == 0 && now.st_size > before.st_size &&
        now.st_size < before.st_size + static_cast<off_t>(bytes.size())) {
        while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
        }
    }
    return false;
}

std::optional<FileIdentity> UpdateFile::replaceWith(std::string_view text) {
    struct stat old {};
    if (::fstat(static_cast<int>(handle_), &old) != 0) {
        return std::nullopt;
    }
    // mkstemp makes the temporary in the same folder, so the rename stays on one file system and
    // swaps the name in one step.
    std::string temp = path_ + ".XXXXXX";
    UniqueFd tempFd(::mkstemp(temp.data()));
    if (!tempFd) {
        return std::nullopt;
    }
    const int fd = tempFd.get();
    struct stat written {};
    // The old mode bits are kept. fsync runs before rename so the name never points at unwritten
    // contents. The stat of the temporary gives the identity the path has after the rename.
    const bool ok = ::fchmod(fd, old.st_mode & 07777) == 0 && writeAll(fd, text) &&
                    ::fsync(fd) == 0 && ::fstat(fd, &written) == 0 &&
                    ::rename(temp.c_str(), path_.c_str()) == 0;
    // The temporary's descriptor is closed before unlinking on failure or returning on success.
    tempFd.reset();
    if (!ok) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    return identityOf(written);
}

}  // namespace dravensil
