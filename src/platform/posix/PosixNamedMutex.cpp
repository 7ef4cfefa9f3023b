#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/PosixNamedMutex.h"
#include "platform/posix/SystemProbe.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/UnixHostLink.h"

#if defined(__SANITIZE_THREAD__)
#define DRAVENSIL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DRAVENSIL_TSAN 1
#endif
#endif
#if defined(DRAVENSIL_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace dravensil {

namespace {

// The shared block in the file of one named mutex. The creator fills it and then sets ready;
// whoever opens it waits for ready before touching the mutex.
struct SharedMutexBlock {
    std::atomic<std::uint32_t> ready;  // kReadyMark once mutex is initialised
    pthread_mutex_t mutex;             // robust, process-shared, recursive
};

constexpr std::uint32_t kReadyMark = 0x4B4D5458;  // "KMTX"
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// How long an opener waits for a creator that is still initialising the block.
constexpr auto kReadyWait = std::chrono::seconds(1);
// How often create-or-open retries when the object vanishes between its two attempts.
constexpr int kOpenAttempts = 5;
// The longest single timed lock of a wait (see lockWithin).
constexpr long kWaitSliceNs = 200'000'000L;

// ThreadSanitizer's interception of pthread_mutex_timedlock, unlike that of lock and trylock,
// does not count a mutex taken as abandoned (EOWNERDEAD) as locked, and would report its
// release as the unlock of an unlocked mutex: tell it of the lock.
void noteAbandonedTimedLock([[maybe_unused]] pthread_mutex_t* mutex) {
#if defined(DRAVENSIL_TSAN)
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
#endif
}

// The file name of a mutex: its name with '%' and '/' escaped, so any name gives one file.
std::string fileName(const std::string& name) {
    std::string result;
    for (const char c : name) {
        if (c == '%') {
            result += "%25";
        } else if (c == '/') {
            result += "%2F";
        } else {
            result += c;
        }
    }
    return result;
}

// Why the calling thread's latest create-or-open or open failed.
thread_local std::string latestError;

std::string modeText(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// "owner NAME, mode NNNN" of an existing path; empty when it cannot be seen.
std::string ownerAndMode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return "owner " + userName(st.st_uid) + ", mode " + modeText(static_cast<unsigned>(st.st_mode));
}

// Notes why a mutex file could not be made (creating) or opened (error an errno; EIO: the file
// is not a finished mutex): the file, its owner and mode (or its folder's), and the fix.
void noteFailure(bool creating, const std::string& file, int error) {
    const std::string folder = file.substr(0, file.rfind('/'));
    std::string text = std::string(creating ? "cannot create" : "cannot open") +
                       " the named mutex file " + file + ": ";
    struct stat st {};
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    if (error == EIO) {
        text += "it is not a finished named mutex (" + ownerAndMode(file) + ", " +
                std::to_string(exists ? st.st_size : 0) +
                " bytes); fix: when no host runs, remove it (rm " + file + "), then start the host";
    } else if (error == ENOENT && !creating) {
        text +=
            "it does not exist; fix: start the host, which creates it (dravensil-host "
            "stands in for it), with the same KESTROVA_RUNTIME_DIR and XDG_RUNTIME_DIR";
    } else if (exists && st.st_uid != ::geteuid()) {
        text += std::string(std::strerror(error)) + " (" + ownerAndMode(file) +
                "); fix: run the host and the driver as " + userName(st.st_uid) +
                ", or, when no host runs, remove it (rm " + file + ")";
    } else if (exists) {
        text += std::string(std::strerror(error)) + " (" + ownerAndMode(file) +
                "); fix: chmod 600 " + file +
                (S_ISREG(st.st_mode) ? "" : ", or remove it, as it is no regular file");
    } else {
        const std::string seen = ownerAndMode(folder);
        struct stat folderStat {};
        const bool folderExists = ::lstat(folder.c_str(), &folderStat) == 0;
        text += std::string(std::strerror(error)) + " (folder " + folder +
                (seen.empty() ? std::string(" missing") : ": " + seen) + "); fix: ";
        if (!folderExists) {
            text += "set KESTROVA_RUNTIME_DIR to a folder this user (" + userName(::geteuid()) +
                    ") may create";
        } else if (!S_ISDIR(folderStat.st_mode)) {
            text += "remove it (rm " + folder + "); it is made anew as a folder";
        } else if (folderStat.st_uid != ::geteuid()) {
            text += "run the host and the driver as " + userName(folderStat.st_uid) +
                    ", or set KESTROVA_RUNTIME_DIR to a folder of " + userName(::geteuid()) + "'s";
        } else {
            text += "chmod 700 " + folder;
        }
    }
    latestError = std::move(text);
}

// One mapping of each mutex file per process, however many handles use it: a driver
// opens the database mutex once for every port thread, and each mapping of the page would count
// as a page of resident memory of its own.
class BlockMappings {
public:
    // The block of fd's file, mapped now or shared with the handles that mapped it before;
    // nullptr when it cannot be mapped.
    SharedMutexBlock* acquire(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return nullptr;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Mapping& mapping : mappings_) {
            if (mapping.device == st.st_dev && mapping.inode == st.st_ino) {
                ++mapping.users;
                return mapping.block;
            }
        }
        void* memory =
            ::mmap(nullptr, sizeof(SharedMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            return nullptr;
        }
        auto* block = static_cast<SharedMutexBlock*>(memory);
        mappings_.push_back({st.st_dev, st.st_ino, block, 1});
        return block;
    }

    // Gives back one use of block; the last one unmaps it.
    void release(SharedMutexBlock* block) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
            if (it->block == block) {
                if (--it->users == 0) {
                    ::munmap(block, sizeof(SharedMutexBlock));
                    mappings_.erase(it);
                }
                return;
            }
        }
    }

private:
    struct Mapping {
        dev_t device;
        ino_t inode;
        SharedMutexBlock* block;
        int users;
    };
    std::mutex mutex_;
    std::vector<Mapping> mappings_;
};

// Never destroyed, so that a handle closed during the program's exit still finds it.
BlockMappings& blockMappings() {
    static BlockMappings* const mappings = new BlockMappings;
    return *mappings;
}

class PosixNamedMutex final : public NamedMutex {
public:
    explicit PosixNamedMutex(SharedMutexBlock* block) : block_(block) {}
    ~PosixNamedMutex() override {
        // The mapping may go away with this handle: levels this thread still holds through it
        // are released first, so that no thread keeps a robust lock in memory that is unmapped.
        while (ownedByCaller() && pthread_mutex_unlock(&block_->mutex) == 0) {
            --depth_;
        }
        blockMappings().release(block_);
    }
    PosixNamedMutex(const PosixNamedMutex&) = delete;
    PosixNamedMutex& operator=(const PosixNamedMutex&) = delete;

    WaitResult wait(std::uint32_t timeoutMs) override {
        const int result = lockWithin(timeoutMs);
        switch (result) {
            case 0:
                taken();
                return WaitResult::Acquired;
            case EOWNERDEAD:
                // The owner died holding it: this caller owns it now and repairs it.
                pthread_mutex_consistent(&block_->mutex);
                taken();
                return WaitResult::Abandoned;
            case ETIMEDOUT:
                return WaitResult::Timeout;
            default:
                return WaitResult::Failed;
        }
    }

    void release() override {
        // Only a level taken through this handle by the calling thread is given back; any other
        // release is a no-op, as unlocking a mutex one does not own must never reach it.
        if (ownedByCaller() && pthread_mutex_unlock(&block_->mutex) == 0) {
            --depth_;
        }
    }

private:
    // pthread_mutex_timedlock takes a wall-clock deadline; the wait is cut into slices and
    // bounded on the monotonic clock, so that a change of the system time neither ends it early
    // nor stretches it.
    // A free or abandoned mutex is taken by the first try without a deadline.
    int lockWithin(std::uint32_t timeoutMs) {
        const int tried = pthread_mutex_trylock(&block_->mutex);
        if (tried != EBUSY) {
            return tried;
        }
        using std::chrono::steady_clock;
        const auto end = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - steady_clock::now());
            const long sliceNs =
                std::clamp<long>(static_cast<long>(left.count()), 0L, kWaitSliceNs);
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += sliceNs;
            deadline.tv_sec += static_cast<time_t>(deadline.tv_nsec / 1'000'000'000L);
            deadline.tv_nsec %= 1'000'000'000L;
            const int result = pthread_mutex_timedlock(&block_->mutex, &deadline);
            if (result == EOWNERDEAD) {
                noteAbandonedTimedLock(&block_->mutex);
            }
            if (result != ETIMEDOUT || steady_clock::now() >= end) {
                return result;
            }
        }
    }

    void taken() {
        owner_ = pthread_self();
        ++depth_;
    }
    bool ownedByCaller() const { return depth_ > 0 && pthread_equal(owner_, pthread_self()); }

    SharedMutexBlock* block_;
    int depth_ = 0;      // levels of ownership taken through this handle and not yet released
    pthread_t owner_{};  // the thread that took them
};

bool initialise(SharedMutexBlock* block) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return false;
    }
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(&block->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (ok) {
        block->ready.store(kReadyMark, std::memory_order_release);
    }
    return ok;
}

// Creates and initialises the file; nullptr when it exists already (errno EEXIST) or fails.
std::unique_ptr<NamedMutex> create(const std::string& file) {
    // 0600: the mutex is private to the user running the host and the driver.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return nullptr;
    }
    SharedMutexBlock* block = nullptr;
    if (::ftruncate(fd.get(), sizeof(SharedMutexBlock)) == 0) {
        block = blockMappings().acquire(fd.get());
    }
    fd.reset();
    if (block == nullptr || !initialise(block)) {
        if (block != nullptr) {
            blockMappings().release(block);
        }
        ::unlink(file.c_str());
        errno = EIO;
        return nullptr;
    }
    return std::make_unique<PosixNamedMutex>(block);
}

// Opens an existing file once its creator has finished it; nullptr when there is none
// (errno ENOENT) or it never became ready (EIO).
std::unique_ptr<NamedMutex> open(const std::string& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return nullptr;
    }
    const auto giveUp = std::chrono::steady_clock::now() + kReadyWait;
    SharedMutexBlock* block = nullptr;
    for (;;) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            break;
        }
        if (block == nullptr && st.st_size >= static_cast<off_t>(sizeof(SharedMutexBlock))) {
            block = blockMappings().acquire(fd.get());
            if (block == nullptr) {
                break;
            }
        }
        if (block != nullptr && block->ready.load(std::memory_order_acquire) == kReadyMark) {
            return std::make_unique<PosixNamedMutex>(block);
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (block != nullptr) {
        blockMappings().release(block);
    }
    errno = EIO;
    return nullptr;
}

// Makes a folder of mode 0700 when it is missing; false with errno set when that fails.
bool makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return ::chmod(folder.c_str(), 0700) == 0;
    }
    return errno == EEXIST;
}

}  // namespace

PosixMutexProvider::PosixMutexProvider() : PosixMutexProvider(UnixHostLink::defaultDirectory()) {}

PosixMutexProvider::PosixMutexProvider(std::string hostLinkDirectory)
    : dir_(std::move(hostLinkDirectory)) {}

std::string PosixMutexProvider::fileOf(const std::string& name) const {
    return dir_ + "/mutex/" + fileName(name);
}

std::unique_ptr<NamedMutex> PosixMutexProvider::createOrOpen(const std::string& name) {
    const std::string file = fileOf(name);
    if (!makeFolder(dir_) || !makeFolder(dir_ + "/mutex")) {
        noteFailure(true, file, errno);
        return nullptr;
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (auto created = create(file)) {
            return created;
        }
        if (errno != EEXIST) {
            noteFailure(true, file, errno);
            return nullptr;
        }
        if (auto opened = open(file)) {
            return opened;
        }
        if (errno != ENOENT) {
            noteFailure(false, file, errno);
            return nullptr;
        }
        // removed between the two calls: create it anew
    }
    noteFailure(true, file, EAGAIN);
    return nullptr;
}

std::unique_ptr<NamedMutex> PosixMutexProvider::openExisting(const std::string& name) {
    const std::string file = fileOf(name);
    auto opened = open(file);
    if (!opened) {
        noteFailure(false, file, errno);
    }
    return opened;
}

std::string PosixMutexProvider::lastError() const {
    return latestError;
}

std::unique_ptr<MutexProvider> makeSystemMutexProvider() {
    return std::make_unique<PosixMutexProvider>();
}

}  // namespace dravensil
