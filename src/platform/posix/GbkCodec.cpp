// GBK conversions through iconv.
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <mutex>

#include "platform/TextCodec.h"

namespace dravensil {

namespace {

// One conversion direction: an iconv descriptor keeps shift state and must not be used by two
// threads at once.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of the input as possible. Stops at the first byte that cannot be
    // converted (the input is advanced to it) and answers false there; true when all was taken.
    bool convert(std::string_view& input, std::string& output) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        bool ok = true;
        while (inLeft > 0) {
            char buffer[256];
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = iconv(cd_, &in, &inLeft, &out, &outLeft);
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                ok = false;
                break;
            }
        }
        input = std::string_view(in, inLeft);
        return ok;
    }

private:
    iconv_t cd_;
};

// One descriptor per direction for the whole process, each used under its own mutex. Opening
// one per call would cost more than the conversion, and one per thread would cost every port
// thread about 32 KB of conversion tables for the few texts it converts.
struct SharedConverter {
    SharedConverter(const char* to, const char* from) : converter(to, from) {}
    std::mutex mutex;
    Converter converter;
};

SharedConverter& gbkDecoder() {
    static SharedConverter shared("UTF-8", "GBK");
    return shared;
}

SharedConverter& gbkEncoder() {
    static SharedConverter shared("GBK", "UTF-8");
    return shared;
}

std::optional<std::string> convertAll(SharedConverter& shared, std::string_view input) {
    const std::lock_guard lock(shared.mutex);
    Converter& converter = shared.converter;
    if (!converter.valid()) {
        return std::nullopt;
    }
    std::string output;
    output.reserve(input.size() * 3 / 2);
    if (!converter.convert(input, output)) {
        return std::nullopt;
    }
    return output;
}

}  // namespace

std::optional<std::string> gbkToUtf8(std::string_view gbk) {
    return convertAll(gbkDecoder(), gbk);
}

std::string gbkToUtf8Lossy(std::string_view gbk) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    SharedConverter& shared = gbkDecoder();
    const std::lock_guard lock(shared.mutex);
    Converter& converter = shared.converter;
    std::string output;
    if (!converter.valid()) {
        for (std::size_t i = 0; i < gbk.size(); ++i) {
            output += kReplacement;
        }
        return output;
    }
    output.reserve(gbk.size() * 3 / 2);
    while (!converter.convert(gbk, output)) {
        output += kReplacement;
        gbk.remove_prefix(1);
    }
    return output;
}

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
    return convertAll(gbkEncoder(), utf8);
}

}  // namespace dravensil
