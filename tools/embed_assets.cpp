// Build step: compresses the page's build output into a C++ table, with the scripts' hashes.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

static std::string compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "brotli compression failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

static std::string script_hash(const std::string& plain) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

static std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <build output folder> <output.cpp>\n";
        return 2;
    }
    if (sodium_init() < 0)
        return 1;
    fs::path root = argv[1];
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::cerr << "no page files under " << root << "\n";
        return 1;
    }

    std::ostringstream out;
    out << "// Generated from the page's build output; do not edit.\n#include \"app/assets.hpp\"\n\n"
        << "namespace qv::assets_data {\n";
    std::ostringstream entries, hashes;
    std::size_t hash_count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string key = "/" + fs::relative(files[i], root).generic_string();
        std::string plain = read_file(files[i]);
        std::string packed = compress(plain);
        out << "static const unsigned char d" << i << "[] = {";
        for (std::size_t b = 0; b < packed.size(); ++b)
            out << (b % 24 == 0 ? "\n" : "") << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
        out << "};\n";
        entries << "    {" << cpp_string(key) << ", d" << i << ", sizeof d" << i << "},\n";
        if (key.ends_with(".js")) {
            hashes << "    {" << cpp_string(key) << ", " << cpp_string(script_hash(plain)) << "},\n";
            ++hash_count;
        }
    }
    out << "\nconst AssetEntry kEntries[] = {\n" << entries.str() << "};\n\n"
        << "const ScriptHash kScriptHashes[] = {\n" << hashes.str() << (hash_count ? "" : "    {nullptr, nullptr},\n")
        << "};\n\n} // namespace qv::assets_data\n\nnamespace qv {\n\n"
        << "AssetTable embedded_assets() { return AssetTable({assets_data::kEntries, " << files.size() << "}); }\n\n"
        << "std::span<const ScriptHash> embedded_script_hashes() {\n    return {assets_data::kScriptHashes, "
        << hash_count << "};\n}\n\n} // namespace qv\n";

    std::string text = out.str();
    fs::path target = argv[2];
    if (fs::exists(target) && read_file(target) == text)
        return 0;
    std::ofstream(target, std::ios::binary) << text;
    return 0;
}
