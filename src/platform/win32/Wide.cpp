/*
 * Converts between code-page bytes and UTF-16 with the usual two Win32 calls per conversion: one
 * with no buffer to learn the size, then one to fill a buffer of exactly that size. toWide and
 * fromWide are strict and return nullopt on invalid or unrepresentable text. toWideLossy (behind
 * widePath and wideUtf8) and utf8Of pass no error flags and return an empty string on failure.
 * Empty input gives an empty result everywhere.
 */
#include "platform/win32/Wide.h"

#include <windows.h>

#include <limits>

namespace dravensil::win32 {

namespace {

// The APIs take int lengths, so longer inputs are refused rather than cast.
constexpr int kMaxChunk = std::numeric_limits<int>::max() / 4;

std::wstring toWideLossy(std::string_view bytes, unsigned codePage) {
    // An empty, oversized or unconvertible input all give the same empty string.
    if (bytes.empty() || bytes.size() > kMaxChunk) {
        return {};
    }
    const int length = static_cast<int>(bytes.size());
    // With a null buffer and zero size the call returns the count of UTF-16 units needed.
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0) {
        MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), needed);
    }
    return wide;
}

}  // namespace

std::optional<std::wstring> toWide(std::string_view bytes, unsigned codePage) {
    if (bytes.empty()) {
        return std::wstring();
    }
    if (bytes.size() > kMaxChunk) {
        return std::nullopt;
    }
    const int length = static_cast<int>(bytes.size());
    // With MB_ERR_INVALID_CHARS this sizing call already fails on an invalid byte, so the check
    // below covers both errors and bad input.
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    // Any count other than the sized one is treated as failure.
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(),
                            needed) != needed) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> fromWide(std::wstring_view text, unsigned codePage) {
    if (text.empty()) {
        return std::string();
    }
    if (text.size() > kMaxChunk) {
        return std::nullopt;
    }
    const int length = static_cast<int>(text.size());
    const bool utf8 = codePage == CP_UTF8;
    // UTF-8 reports unconvertible characters by failing; other code pages by the default char.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // UTF-8 takes no used-default flag, so the pointer is passed only for other code pages.
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int needed = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0,
                                           nullptr, usedDefaultOut);
    // A set usedDefault means a character would become the default char, which counts as failure
    // here.
    if (needed <= 0 || usedDefault) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), needed, nullptr,
                            usedDefaultOut) != needed ||
        usedDefault) {
        return std::nullopt;
    }
    return bytes;
}

std::wstring widePath(std::string_view gbk) {
    return toWideLossy(gbk, kGbkCodePage);
}

std::wstring wideUtf8(std::string_view utf8) {
    return toWideLossy(utf8, CP_UTF8);
}

// No flags are passed, so this conversion does not fail on unpaired surrogates.
std::string utf8Of(std::wstring_view text) {
    if (text.empty() || text.size() > kMaxChunk) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), needed, nullptr,
                            nullptr);
    }
    return bytes;
}

}  // namespace dravensil::win32
