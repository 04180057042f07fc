// Lookup, request resolution and MIME types of the embedded page files.
#include "app/assets.hpp"

#include "base/text.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace qv {

// Serves the page's files from a table of Brotli streams. A request path goes through resolve,
// which decodes it, tries candidate keys with find and has lookup unpack the first hit. Nothing is
// cached, so each request decompresses again into bytes the caller owns. An absent key and a
// broken stream both come back as none. mime_type looks only at the key it is given, so the key in
// Resolved, not the request path, tells the type when the page shell stands in.
const AssetEntry* AssetTable::find(std::string_view key) const {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const AssetEntry& e) { return e.key == key; });
    return it == m_entries.end() ? nullptr : &*it;
}

static std::optional<Bytes> decompress(const AssetEntry& entry) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    Bytes out;
    std::array<std::uint8_t, 64 * 1024> chunk;
    const std::uint8_t* next_in = entry.data;
    std::size_t avail_in = entry.size;
    BrotliDecoderResult result;
    // All input is offered at once, so only a full output chunk is a reason to go on. A request
    // for more input means a truncated stream and ends in failure below.
    do {
        std::uint8_t* next_out = chunk.data();
        std::size_t avail_out = chunk.size();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder has moved next_out past its last written byte, so only the filled part of
        // the chunk is appended.
        out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

std::optional<Bytes> AssetTable::lookup(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry)
        return std::nullopt;
    return decompress(*entry);
}

std::optional<AssetTable::Resolved> AssetTable::resolve(std::string_view request_path) const {
    std::string_view raw = request_path;
    // Only one slash goes, and before decoding, so an encoded slash at the end stays part of the
    // name.
    if (raw.ends_with('/'))
        raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty())
        path = "index.html";
    if (!path.starts_with('/'))
        path.insert(0, "/");
    // The order decides: "/about" tries "/about", "/about.html", "/about/index.html", then the
    // shell.
    for (const std::string& key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (!find(key))
            continue;
        auto data = lookup(key);
        // A file that exists but does not unpack ends the search; the shell does not replace it.
        if (!data)
            return std::nullopt;
        return Resolved{key, std::move(*data)};
    }
    return std::nullopt;
}

std::string percent_decode(std::string_view text) { return lossy_utf8(percent_decode_bytes(text)); }

std::string_view mime_type(std::string_view key) {
    struct Type {
        std::string_view extension, mime;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},    {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},       {".webp", "image/webp"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},      {".ttf", "font/ttf"},
        {".txt", "text/plain"},        {".map", "application/json"}, {".wasm", "application/wasm"},
    };
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    // A dot before the last slash belongs to a folder, as in "/v1.2/readme".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string extension(key.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& type : kTypes)
        if (type.extension == extension)
            return type.mime;
    return "application/octet-stream";
}

} // namespace qv
