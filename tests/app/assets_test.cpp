// The embedded page files: lookup, request resolution, MIME types, and the real build's table.
#include "app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace qv {
namespace {

// Compresses a text into a Brotli stream, the form in which the table holds its files.
std::string packed(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // Goes in as the room available and comes back as the bytes written, to which the buffer is
    // then cut.
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Owns the compressed streams that its entries point into. A copy's entries would still point into
// the first fixture's streams, and a table made here needs its fixture alive.
struct Fixture {
    std::vector<std::string> streams;
    std::vector<AssetEntry> entries;
    Fixture(std::initializer_list<std::pair<const char*, const char*>> files) {
        for (auto& [key, content] : files)
            streams.push_back(packed(content));
        // Pointers are taken only once every stream is in place: a growing vector moves its
        // strings, and a short string keeps its bytes inside the moved object. The second pass
        // follows the same order, so i pairs each key with its stream.
        std::size_t i = 0;
        for (auto& [key, content] : files) {
            entries.push_back({key, reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size()});
            ++i;
        }
    }
    AssetTable table() const { return AssetTable(entries); }
};

TEST(AssetTable, ResolvesRequestsToFiles) {
    Fixture f{{"/index.html", "shell"},
              {"/about.html", "about"},
              {"/docs/index.html", "docs"},
              {"/a b.txt", "spaced"},
              {"/é.txt", "accent"},
              {"/_app/version.json", "{\"version\":\"1\"}"}};
    struct Case {
        const char* request;
        const char* key;
    };
    // A request without an exact key can still find a page: /about matches with .html added, /docs
    // through its index.html. Whatever matches nothing gets the shell and not an error.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"/about", "/about.html"},
        {"/about/", "/about.html"}, // one trailing "/" dropped
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/a%20b.txt", "/a b.txt"},
        {"/%C3%A9.txt", "/é.txt"},
        {"/%C3.txt", "/index.html"}, // invalid UTF-8 becomes U+FFFD: no such file
        {"/nothing/here", "/index.html"},
        {"/_app/version.json", "/_app/version.json"},
        {"/INDEX.HTML", "/index.html"}, // keys are exact: falls back to the shell
    };
    auto table = f.table();
    for (const auto& c : cases) {
        auto resolved = table.resolve(c.request);
        ASSERT_TRUE(resolved) << c.request;
        EXPECT_EQ(resolved->key, c.key) << c.request;
    }
    EXPECT_EQ(text(*table.lookup("/docs/index.html")), "docs");
    // Unlike resolve, lookup takes the key as it is and has no fallback to the shell.
    EXPECT_FALSE(table.lookup("/missing"));
    // Lower-case hex digits decode as well, here to the three bytes of U+2028, while a malformed
    // %zz and a cut-off %4 stay as written.
    EXPECT_EQ(percent_decode("%e2%80%a8%zz%4"), "\u2028%zz%4");
}

// The extension counts in either case, as .CSS shows, and only in the last path part: the dot in
// /dir.v2/file belongs to a folder, so that file gets the general binary type.
TEST(AssetTable, AnswersEachFileWithTheTypeOfItsExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},       {"/assets/index-Ab12.js", "text/javascript"},
        {"/assets/x.CSS", "text/css"},      {"/favicon.png", "image/png"},
        {"/a.svg", "image/svg+xml"},        {"/_app/version.json", "application/json"},
        {"/noext", "application/octet-stream"}, {"/dir.v2/file", "application/octet-stream"},
    };
    for (auto& [key, mime] : cases)
        EXPECT_EQ(mime_type(key), mime) << key;
}

// Binary mode and the stream buffer iterators keep every byte, whitespace and line ends included.
// A file that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedPage, EveryBuiltFileRoundTripsByteExact) {
    std::filesystem::path dist = QUORVEL_PAGE_DIST;
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist))
        if (entry.is_regular_file())
            on_disk.insert("/" + std::filesystem::relative(entry.path(), dist).generic_string());
    auto table = embedded_assets();
    std::set<std::string> embedded;
    for (const auto& entry : table.entries())
        embedded.insert(entry.key);
    // Equal sets rule out both a built file that was not embedded and an embedded one that is no
    // longer in the build folder.
    ASSERT_EQ(embedded, on_disk);
    ASSERT_TRUE(embedded.contains("/index.html"));
    for (const auto& key : embedded) {
        auto data = table.lookup(key);
        ASSERT_TRUE(data) << key;
        // The key's leading slash must go first: joining an absolute path to dist would discard
        // dist and read from the file system's root.
        EXPECT_EQ(text(*data), read_file(dist / key.substr(1))) << key;
    }
}

TEST(EmbeddedPage, ScriptHashesCoverThePlainScripts) {
    // sodium_init gives 0 on first use and 1 when already initialised; only a negative result is a
    // failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    auto table = embedded_assets();
    std::size_t scripts = 0;
    for (const auto& entry : table.entries())
        scripts += std::string_view(entry.key).ends_with(".js");
    auto hashes = embedded_script_hashes();
    ASSERT_EQ(hashes.size(), scripts);
    for (const auto& hash : hashes) {
        // The digest is taken over the unpacked script, since a browser hashes the text it is
        // about to run and not the compressed stream.
        auto plain = *table.lookup(hash.key);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, plain.data(), plain.size());
        char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        EXPECT_EQ(hash.hash, std::string("'sha256-") + b64 + "'");
        // The quoted form has a fixed length: 8 characters up to the dash, 44 of base64 for 32
        // bytes, and the closing quote make 53.
        EXPECT_EQ(std::string_view(hash.hash).size(), 53u);
    }
}

} // namespace
} // namespace qv
