// The pieces of the S3 adapter that need no server: request signing, key and query encoding, the
// XML bodies, time stamps and the upload part sizes.
#pragma once

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::storage::s3 {

// Names in lower case; values as sent.
struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;
// Query parameters as plain text, before any encoding; a parameter without value has "".
using Query = std::vector<std::pair<std::string, std::string>>;

struct Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token; // empty unless the credentials are temporary ones
};

// Every byte but A-Z a-z 0-9 - _ . ~ as %XX (upper-case hex); "/" kept when `keep_slash`.
std::string uri_encode(std::string_view text, bool keep_slash);
// The one form of a query that is both sent and signed: each name and value encoded, sorted by
// name then value, "=" after every name, joined by "&".
std::string canonical_query(const Query& query);

std::string sha256_hex(std::span<const std::byte> data);
std::string sha256_hex(std::string_view data);
// The MD5 of the data in base64, as Content-MD5 carries it.
std::string md5_base64(std::string_view data);
// What stands for the body's hash where the body is not signed.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A request as it is signed. `path` and `query` are already in their sent (encoded) form.
struct SigningRequest {
    std::string_view method;
    std::string_view host; // the Host header: the name, and ":port" when the address gives a port
    std::string_view path;
    std::string_view query;
    Headers headers; // further headers that are sent and signed
    std::string_view payload_sha256;
};

// "YYYYMMDDTHHMMSSZ" in UTC.
std::string amz_date(std::chrono::system_clock::time_point when);

// The headers that sign the request: x-amz-date, x-amz-content-sha256, x-amz-security-token for
// temporary credentials, and authorization, whose value is the signature over everything else.
Headers sign_request(const SigningRequest& request, const Credentials& credentials, std::string_view region,
                     std::string_view date);

// Where requests go: the bucket in the path after the endpoint (path style).
struct Target {
    std::string host;      // the Host header: name, and ":port" when the endpoint gives one
    std::string base_path; // the endpoint's own path, without a trailing "/"; usually empty
    std::string bucket;
    std::string region;
};

// One request before it is signed: the object key as plain text ("" for the bucket itself).
struct RequestShape {
    std::string method;
    std::string key;
    Query query;
    Headers headers;
    std::string body; // what goes out; large part bodies travel separately, see `payload_sha256`
    std::string payload_sha256; // set when the body is sent from elsewhere; else the body's hash
};

// The path and query that are sent, and every header the request carries, signature included.
struct PreparedRequest {
    std::string path;
    std::string query;
    Headers headers;
};
PreparedRequest prepare_request(const Target& target, const RequestShape& shape, const Credentials& credentials,
                                std::string_view date);

// The request shapes the adapter sends.
// ListObjectsV2 of keys under `prefix`, grouped at "/" when `delimited`, from `token` on.
RequestShape list_shape(std::string_view prefix, bool delimited, std::string_view token, std::uint32_t max_keys);
RequestShape head_shape(std::string_view key);
// GET of bytes [first, last] of the object.
RequestShape range_shape(std::string_view key, std::uint64_t first, std::uint64_t last);
RequestShape put_shape(std::string_view key, std::string body);
// A PUT whose body is sent from elsewhere as it comes, unsigned: the endpoint is https, or http to
// this computer, so nothing on the way can change it.
RequestShape streamed_put_shape(std::string_view key);
RequestShape delete_shape(std::string_view key);
RequestShape delete_objects_shape(std::span<const std::string> keys);
RequestShape start_upload_shape(std::string_view key);
RequestShape upload_part_shape(std::string_view key, std::string_view upload_id, std::uint32_t number,
                               std::string payload_sha256);
RequestShape complete_upload_shape(std::string_view key, std::string_view upload_id,
                                   std::span<const std::string> etags);
RequestShape abort_upload_shape(std::string_view key, std::string_view upload_id);
RequestShape copy_shape(std::string_view bucket, std::string_view from, std::string_view to);

// One object of a listing page; the key decoded.
struct ObjectRow {
    std::string key;
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
};
struct ListPage {
    std::vector<ObjectRow> objects;
    std::vector<std::string> prefixes; // the common prefixes, each ending in the delimiter
    bool truncated = false;
    std::string next_token;
};
// A ListObjectsV2 answer; keys and prefixes decoded when the answer says it encoded them.
Result<ListPage> parse_list_page(std::string_view xml);

// The UploadId of an InitiateMultipartUpload answer.
Result<std::string> parse_upload_id(std::string_view xml);

// The body of a CompleteMultipartUpload request: the parts' numbers (from 1) with their ETags.
std::string complete_upload_body(std::span<const std::string> etags);
// A CompleteMultipartUpload answer can carry an error with status 200.
Result<void> check_complete_answer(std::string_view xml);

// The body of a quiet DeleteObjects request for the keys (at most 1,000).
std::string delete_objects_body(std::span<const std::string> keys);
// The per-key errors of a DeleteObjects answer with status 200: the first fails the delete.
Result<void> check_delete_answer(std::string_view xml);

// The Code and Message of an S3 error body; empty when the body is no error document.
struct ErrorBody {
    std::string code;
    std::string message;
};
ErrorBody parse_error_body(std::string_view xml);

// "2026-12-17T11:26:51.000Z" and "Thu, 17 Dec 2026 11:26:51 GMT" as ms since 1970; 0 for a time
// that does not parse or lies before 1970.
std::uint64_t parse_iso8601_ms(std::string_view text);
std::uint64_t parse_http_date_ms(std::string_view text);

// Whether the part of a key below a folder ("a/b.txt") can name something here: every name in it
// non-empty, not "." or "..", and free of NUL, CR and LF. Other keys are left out of listings and
// walks, so no key can climb out of a folder or collapse onto another name once it is a path.
bool usable_key_path(std::string_view rest);

// The most parts one upload may have, and the smallest part but the last.
inline constexpr std::uint32_t kMaxParts = 10'000;
inline constexpr std::uint64_t kFirstPartSize = 8ull << 20;
// The largest object one PUT may make.
inline constexpr std::uint64_t kSinglePutLimit = 5ull << 30;
// The size of part `number` (from 1) of an upload whose length is not known in advance: 8 MiB for
// the first 1,000 parts, doubling with each further 1,000, so 10,000 parts hold more than the
// largest object S3 takes (5 TiB) while no part passes S3's 5 GiB limit.
std::uint64_t part_size(std::uint32_t number);

} // namespace qv::storage::s3
