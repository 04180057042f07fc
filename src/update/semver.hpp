// Semantic versions: reading "MAJOR.MINOR.PATCH[-pre][+build]" and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::update {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release; // empty for a release
};

// None unless the whole text is a semantic version; build metadata is read and dropped.
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first, a pre-release below its release, identifiers one by one.
std::strong_ordering compare(const Version& a, const Version& b);

} // namespace qv::update
