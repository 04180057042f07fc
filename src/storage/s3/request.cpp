// The S3 requests the adapter sends, shaped and signed without touching the network.
#include "storage/s3/detail.hpp"

namespace qv::storage::s3 {

// Builds S3 requests in two stages. The shape functions fill in method, plain key, unencoded
// query, headers and body; prepare_request then encodes path and query, settles the payload hash
// and adds the signature headers. What is signed is the very text returned for sending, so a
// change to path, query or the shape's headers after this point would break the signature.
PreparedRequest prepare_request(const Target& target, const RequestShape& shape, const Credentials& credentials,
                                std::string_view date) {
    PreparedRequest out;
    out.path = target.base_path + "/" + uri_encode(target.bucket, false);
    // With an empty base path, bucket "pics" and key "a b/c.txt" give "/pics/a%20b/c.txt"; an
    // empty key leaves "/pics", the bucket itself.
    if (!shape.key.empty())
        out.path += "/" + uri_encode(shape.key, true);
    out.query = canonical_query(shape.query);
    // An empty hash means the body is in the shape and is hashed here; a request without a body
    // gets the hash of empty text.
    std::string payload = shape.payload_sha256.empty() ? sha256_hex(shape.body) : shape.payload_sha256;
    // The signing request holds views of out.path, out.query and payload, so these must stay alive
    // and unchanged until sign_request returns.
    SigningRequest signing{shape.method, target.host, out.path, out.query, shape.headers, payload};
    out.headers = shape.headers;
    auto signature = sign_request(signing, credentials, target.region, date);
    out.headers.insert(out.headers.end(), signature.begin(), signature.end());
    return out;
}

static RequestShape request(std::string method, std::string_view key, Query query = {}) {
    RequestShape shape;
    shape.method = std::move(method);
    shape.key = std::string(key);
    shape.query = std::move(query);
    return shape;
}

RequestShape list_shape(std::string_view prefix, bool delimited, std::string_view token, std::uint32_t max_keys) {
    auto shape = request("GET", "", {{"list-type", "2"}, {"encoding-type", "url"}, {"prefix", std::string(prefix)}});
    if (delimited)
        shape.query.emplace_back("delimiter", "/");
    // An empty token asks for the first page.
    if (!token.empty())
        shape.query.emplace_back("continuation-token", token);
    shape.query.emplace_back("max-keys", std::to_string(max_keys));
    return shape;
}

RequestShape head_shape(std::string_view key) { return request("HEAD", key); }

RequestShape range_shape(std::string_view key, std::uint64_t first, std::uint64_t last) {
    auto shape = request("GET", key);
    // Both ends are inclusive: first 0 and last 99 ask for 100 bytes.
    shape.headers.push_back({"range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)});
    return shape;
}

RequestShape put_shape(std::string_view key, std::string body) {
    auto shape = request("PUT", key);
    shape.body = std::move(body);
    return shape;
}

RequestShape streamed_put_shape(std::string_view key) {
    auto shape = request("PUT", key);
    // Without this marker prepare_request would sign the hash of the shape's empty body, not of
    // what is streamed.
    shape.payload_sha256 = std::string(kUnsignedPayload);
    return shape;
}

RequestShape delete_shape(std::string_view key) { return request("DELETE", key); }

RequestShape delete_objects_shape(std::span<const std::string> keys) {
    auto shape = request("POST", "", {{"delete", ""}});
    shape.body = delete_objects_body(keys);
    // Taken from the finished body, so the body must be set first and not change afterwards.
    shape.headers.push_back({"content-md5", md5_base64(shape.body)});
    shape.headers.push_back({"content-type", "application/xml"});
    return shape;
}

// NOTE: the type given when the upload starts becomes the object's; without one, the form type a
// body-less POST would carry.
RequestShape start_upload_shape(std::string_view key) {
    auto shape = request("POST", key, {{"uploads", ""}});
    shape.headers.push_back({"content-type", "application/octet-stream"});
    return shape;
}

RequestShape upload_part_shape(std::string_view key, std::string_view upload_id, std::uint32_t number,
                               std::string payload_sha256) {
    auto shape = request("PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", std::string(upload_id)}});
    // Must be the hash of the part's bytes, which travel outside the shape; left empty, the empty
    // body would be hashed instead.
    shape.payload_sha256 = std::move(payload_sha256);
    return shape;
}

RequestShape complete_upload_shape(std::string_view key, std::string_view upload_id,
                                   std::span<const std::string> etags) {
    auto shape = request("POST", key, {{"uploadId", std::string(upload_id)}});
    // Part numbers come from the position in etags, so the first ETag must belong to part 1.
    shape.body = complete_upload_body(etags);
    shape.headers.push_back({"content-type", "application/xml"});
    return shape;
}

RequestShape abort_upload_shape(std::string_view key, std::string_view upload_id) {
    // The uploadId makes this drop the unfinished upload; the same DELETE without it would address
    // the object.
    return request("DELETE", key, {{"uploadId", std::string(upload_id)}});
}

RequestShape copy_shape(std::string_view bucket, std::string_view from, std::string_view to) {
    auto shape = request("PUT", to);
    // Encoded here because prepare_request passes header values on as they are; the target key
    // stays plain, as it is encoded there.
    shape.headers.push_back({"x-amz-copy-source", "/" + uri_encode(bucket, false) + "/" + uri_encode(from, true)});
    return shape;
}

} // namespace qv::storage::s3
