// The page's files, compiled in compressed and unpacked on each request.
#pragma once

#include "platform/shell.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct AssetEntry {
    const char* key; // URL path beginning with "/"
    const unsigned char* data; // one complete Brotli stream
    std::size_t size;
};

struct ScriptHash {
    const char* key;
    const char* hash; // "'sha256-<base64>'"
};

class AssetTable {
public:
    explicit AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {}

    // The file's plain bytes, or none when the key is not in the table.
    std::optional<Bytes> lookup(std::string_view key) const;

    struct Resolved {
        std::string key;
        Bytes data;
    };
    // Turns a request path into a file; a path that names no file gets the page shell.
    std::optional<Resolved> resolve(std::string_view request_path) const;

    std::span<const AssetEntry> entries() const { return m_entries; }

private:
    const AssetEntry* find(std::string_view key) const;
    std::span<const AssetEntry> m_entries;
};

// The table built into this program (defined by the generated page table).
AssetTable embedded_assets();
std::span<const ScriptHash> embedded_script_hashes();

// The MIME type for a file name, by extension; module scripts need the right one.
std::string_view mime_type(std::string_view key);
// Percent-decoding as UTF-8 text; invalid sequences become U+FFFD.
std::string percent_decode(std::string_view text);

} // namespace qv
