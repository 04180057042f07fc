// Signature Version 4 for S3 requests, with OpenSSL's SHA-256 and HMAC, and the encodings it signs.
#include "storage/s3/detail.hpp"

#include "base/text.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace qv::storage::s3 {

// Turns the parts of an S3 request into the extra headers that prove who sent it. sign_request
// joins method, path, query and headers into one canonical text, hashes it, and signs the hash
// with a key derived from the secret by a chain of HMACs. The encoders have to yield the same
// bytes that go out on the wire, since the server rebuilds that text from what it receives and
// compares signatures. No state is kept between calls.
std::string uri_encode(std::string_view text, bool keep_slash) {
    return percent_encode(text, keep_slash ? "-._~/" : "-._~");
}

// Encoding comes before sorting because Signature Version 4 orders the encoded names: é becomes
// %C3%A9 and sorts ahead of z, though its raw bytes sort after it. A parameter without a value
// keeps its equals sign, so uploads becomes "uploads=".
std::string canonical_query(const Query& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty())
            out += '&';
        out += name + "=" + value;
    }
    return out;
}

static std::string hex(std::span<const unsigned char> bytes) { return hex_encode(std::as_bytes(bytes)); }

using Digest = std::array<unsigned char, 32>;

static Digest sha256(const void* data, std::size_t size) {
    Digest out{};
    unsigned int length = 0;
    EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

std::string sha256_hex(std::span<const std::byte> data) { return hex(sha256(data.data(), data.size())); }
std::string sha256_hex(std::string_view data) { return hex(sha256(data.data(), data.size())); }

std::string md5_base64(std::string_view data) {
    std::array<unsigned char, 16> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    // Base64 turns the 16 digest bytes into 24 characters. EVP_EncodeBlock also writes a closing
    // NUL that its return value leaves out, so at least 25 bytes are needed.
    std::array<unsigned char, 32> text{};
    int written = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(written));
}

static Digest hmac(std::span<const unsigned char> key, std::string_view message) {
    Digest out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out.data(), &length);
    return out;
}

std::string amz_date(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Eight digits, T, six digits and Z make 16 characters, and strftime needs one more for the
    // NUL.
    char text[17];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// SigV4 wants header values with the ends trimmed and inner runs of spaces made one.
static std::string trimmed_value(std::string_view value) {
    std::string out;
    bool space = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            // A blank is only remembered here and written once another character follows, so
            // blanks at the end vanish. While out is empty it is not remembered, so leading ones
            // vanish too.
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Returns only the headers to add; the caller sends them along with request.headers and the host,
// all unchanged. Header names must come in lower case, because they enter the canonical text as
// they are. The date must have amz_date's form, since its first eight characters become the day.
Headers sign_request(const SigningRequest& request, const Credentials& credentials, std::string_view region,
                     std::string_view date) {
    Headers added{{"x-amz-date", std::string(date)}, {"x-amz-content-sha256", std::string(request.payload_sha256)}};
    if (!credentials.session_token.empty())
        added.push_back({"x-amz-security-token", credentials.session_token});

    Headers signed_headers = request.headers;
    signed_headers.push_back({"host", std::string(request.host)});
    signed_headers.insert(signed_headers.end(), added.begin(), added.end());
    std::sort(signed_headers.begin(), signed_headers.end(),
              [](const Header& a, const Header& b) { return a.name < b.name; });

    std::string canonical = std::string(request.method) + "\n" + std::string(request.path) + "\n" +
                            std::string(request.query) + "\n";
    std::string names;
    for (const auto& header : signed_headers) {
        canonical += header.name + ":" + trimmed_value(header.value) + "\n";
        names += (names.empty() ? "" : ";") + header.name;
    }
    // Every header line already ends in a newline, so this one makes the blank line that the
    // format wants before the list of names.
    canonical += "\n" + names + "\n" + std::string(request.payload_sha256);

    std::string_view day = date.substr(0, 8);
    std::string scope = std::string(day) + "/" + std::string(region) + "/s3/aws4_request";
    std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(date) + "\n" + scope + "\n" + sha256_hex(canonical);

    std::string first_key = "AWS4" + credentials.secret_access_key;
    // Each HMAC result keys the next one, which ties the key to one day, region and service.
    // Another order gives a different key, and the server refuses the signature.
    Digest key = hmac({reinterpret_cast<const unsigned char*>(first_key.data()), first_key.size()}, day);
    key = hmac(key, region);
    key = hmac(key, "s3");
    key = hmac(key, "aws4_request");
    std::string signature = hex(hmac(key, to_sign));
    // NOTE: the secret's derived copies live on the stack only for this call.
    std::fill(first_key.begin(), first_key.end(), '\0');

    // Added last, since the signature cannot cover the header that carries it.
    added.push_back({"authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
                                          ", SignedHeaders=" + names + ", Signature=" + signature});
    return added;
}

} // namespace qv::storage::s3
