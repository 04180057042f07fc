// Archive members as transfer sources: the path grammar, and planning and copying out of them.
#include "xfer/sources.hpp"

#include "xfer/zip_copy.hpp"

namespace qv::xfer {

static bool ends_with_zip(std::string_view text) {
    static constexpr std::string_view kZip = ".zip";
    if (text.size() < kZip.size())
        return false;
    std::string_view tail = text.substr(text.size() - kZip.size());
    for (std::size_t i = 0; i < kZip.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kZip[i])
            return false;
    }
    return true;
}

std::optional<ArchiveMember> split_archive_member(std::string_view path) {
    auto bang = path.find('!');
    if (bang == std::string_view::npos || !ends_with_zip(path.substr(0, bang)))
        return std::nullopt;
    std::string inner(path.substr(bang + 1));
    for (char& c : inner)
        if (c == '\\')
            c = '/';
    auto first = inner.find_first_not_of('/');
    inner.erase(0, first == std::string::npos ? inner.size() : first);
    while (!inner.empty() && inner.back() == '/')
        inner.pop_back();
    return ArchiveMember{std::string(path.substr(0, bang)), std::move(inner)};
}

Result<void> plan_archive_source(const ArchiveMember& member, const std::string& target, TransferPlan& plan) {
    return plan_zip_source(member.archive, member.inner, target, plan);
}

Result<void> copy_archive_source(const ArchiveMember& member, const std::string& target,
                                 TransferContext& context, const Progress& progress) {
    return copy_out_of_zip(member.archive, member.inner, target, context, progress);
}

} // namespace qv::xfer
