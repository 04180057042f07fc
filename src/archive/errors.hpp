// The zip reader's own message texts: one prefix per kind of failure, the detail after it.
#pragma once

#include "base/error.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::archive::detail {

inline constexpr std::string_view kNotFoundText = "specified file not found in archive";
inline constexpr std::string_view kPasswordText = "Password required to decrypt file";

inline Error invalid(std::string_view detail) {
    return Error("invalid Zip archive: " + std::string(detail));
}
inline Error unsupported(std::string_view detail) {
    return Error("unsupported Zip archive: " + std::string(detail));
}
inline Error io_error(const Error& system) {
    return Error("i/o error: " + system.message(), system.os_code());
}
inline Error method_not_supported(std::uint16_t method) {
    return Error("compression method not supported: " + std::to_string(method));
}
// A decoder never takes more memory than this, whatever the member's header asks for: enough for
// what common tools write at their highest levels (LZMA and XZ dictionaries of 64 MiB, Zstandard
// windows of 128 MiB, PPMd models of 192 MB), while a header that lies cannot reach gigabytes.
inline constexpr std::uint64_t kDecoderMemoryCap = std::uint64_t{192} << 20;
inline Error needs_too_much_memory() {
    return unsupported("the member needs more than 192 MiB of memory to decompress");
}
inline Error not_found() {
    return Error(std::string(kNotFoundText), ENOENT);
}

} // namespace qv::archive::detail
