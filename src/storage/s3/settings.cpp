// Settling an S3 connection's region, endpoint and credentials before any request goes out.
#include "storage/s3/settings.hpp"

#include "base/text.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace qv::storage::s3 {

// An unset variable and an empty one both give "", so callers treat them alike.
static std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "\r" is stripped too, so files with Windows line ends read the same. Text of nothing but blanks
// gives an empty string.
static std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Returns the first match in the section. Names are compared exactly, case included. Only the
// first "=" splits, so "key = a=b" gives "a=b". A key with nothing after the "=" gives an empty
// string, not nullopt; the callers deal with that.
std::optional<std::string> ini_value(std::istream& in, std::string_view section, std::string_view key) {
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        if (text.front() == '[' && text.back() == ']') {
            inside = trimmed(std::string_view(text).substr(1, text.size() - 2)) == section;
            continue;
        }
        auto equals = text.find('=');
        if (inside && equals != std::string::npos && trimmed(std::string_view(text).substr(0, equals)) == key)
            return trimmed(std::string_view(text).substr(equals + 1));
    }
    return std::nullopt;
}

// The variable replaces the whole path. Without it and without HOME the path is empty, which
// `file_value` takes as no file.
static std::string user_file(const char* variable, const char* name) {
    if (std::string set = env(variable); !set.empty())
        return set;
    std::string home = env("HOME");
    return home.empty() ? "" : home + "/.aws/" + name;
}

static std::optional<std::string> file_value(const std::string& path, std::string_view section, std::string_view key) {
    if (path.empty())
        return std::nullopt;
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    return ini_value(in, section, key);
}

static std::string profile() {
    std::string name = env("AWS_PROFILE");
    return name.empty() ? "default" : name;
}

static std::string discovered_region() {
    for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"})
        if (std::string value = env(name); !value.empty())
            return value;
    // The config file writes sections as "[default]" but "[profile work]", while the credentials
    // file uses the bare name, so the credentials lookup passes `profile()` as it is.
    std::string section = profile() == "default" ? "default" : "profile " + profile();
    return file_value(user_file("AWS_CONFIG_FILE", "config"), section, "region").value_or("");
}

// Only the environment and the user's own credentials file: never a metadata address, which would
// hand out the machine's role to whatever answers there.
static std::optional<Credentials> discovered_credentials() {
    std::string id = env("AWS_ACCESS_KEY_ID");
    std::string secret = env("AWS_SECRET_ACCESS_KEY");
    // ID and secret count only as a pair from one source: with just the ID in the environment,
    // both are read from the file, so halves of two different keys never mix. The session token
    // comes from that same source and may be empty.
    if (!id.empty() && !secret.empty())
        return Credentials{id, secret, env("AWS_SESSION_TOKEN")};
    std::string path = user_file("AWS_SHARED_CREDENTIALS_FILE", "credentials");
    auto file_id = file_value(path, profile(), "aws_access_key_id");
    auto file_secret = file_value(path, profile(), "aws_secret_access_key");
    if (!file_id || !file_secret || file_id->empty() || file_secret->empty())
        return std::nullopt;
    return Credentials{*file_id, *file_secret, file_value(path, profile(), "aws_session_token").value_or("")};
}

static Error config_invalid(std::string message) {
    return layer_error(LayerFailure("build", LayerKind::ConfigInvalid).with("service", "s3").saying(std::move(message)));
}

// The Host header as libcurl sends it: the name, and ":port" unless the port is the scheme's own.
static std::string host_header(const curl::Url& url) {
    char* port = nullptr;
    std::string text = url.host();
    // With no flags set, libcurl reports a port only when the URL spells one out. ":443" on https
    // is dropped and ":9000" stays. The signature covers the Host header, so text that differs
    // from what is sent would get requests refused.
    if (curl_url_get(url.handle(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port) {
        std::string_view given = port;
        bool usual = (given == "443" && url.text().starts_with("https:")) || (given == "80" && url.text().starts_with("http:"));
        if (!usual)
            text += ":" + std::string(given);
        curl_free(port);
    }
    return text;
}

Result<Resolved> resolve_settings(const S3Settings& settings) {
    if (settings.bucket.empty())
        return fail(config_invalid("the bucket is missing"));
    Resolved out;
    out.target.bucket = settings.bucket;
    // The region is settled before the endpoint because the default endpoint has the region in its
    // name. A region in the settings wins over the environment, and that over the config file.
    out.target.region = settings.region.empty() ? discovered_region() : settings.region;
    if (out.target.region.empty()) {
        // NOTE: S3-compatible servers take the usual default; the service itself needs the
        // bucket's own region, which we cannot guess.
        if (settings.endpoint.empty())
            return fail(config_invalid("the region is missing: set it in the connection or in AWS_REGION"));
        out.target.region = "us-east-1";
    }
    std::string endpoint(without_trailing_slashes(settings.endpoint));
    if (endpoint.empty())
        endpoint = "https://s3." + out.target.region + ".amazonaws.com";
    out.endpoint = TRY(curl::Url::endpoint(endpoint, "s3"));
    out.target.host = host_header(*out.endpoint);
    // Without its closing "/", a bare "/" becomes empty, and "/" plus the bucket can follow
    // without doubling.
    out.target.base_path = without_trailing_slashes(out.endpoint->encoded_path());

    // A key ID in the settings is used with the secret beside it and no session token. The
    // environment and the files are searched only when neither a key ID nor an endpoint is set.
    if (!settings.access_key_id.empty()) {
        out.credentials = {settings.access_key_id, settings.secret_access_key, ""};
    } else if (settings.endpoint.empty()) {
        auto found = discovered_credentials();
        if (!found)
            return fail(config_invalid("no credentials: set the access key ID, or AWS_ACCESS_KEY_ID, or ~/.aws/credentials"));
        out.credentials = std::move(*found);
    } else {
        // NOTE: the user's own keys are for the service itself; they never go to another endpoint.
        return fail(config_invalid("no credentials: set the access key ID"));
    }

    // "/team/docs/" becomes "team/docs/". Keys are made by putting the location straight after
    // this prefix, so it must end in "/" or be empty, and must not start with "/".
    std::string root(without_trailing_slashes(without_leading_slashes(settings.root)));
    out.root_prefix = root.empty() ? "" : root + "/";
    out.client = std::make_shared<curl::HttpClient>(curl::Options{}, std::nullopt);
    return out;
}

} // namespace qv::storage::s3
