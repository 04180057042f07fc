// Archive members as transfer sources: planning and copying out of them.
#include "xfer/sources.hpp"

#include "archive/archive.hpp"
#include "xfer/zip_copy.hpp"

namespace qv::xfer {

Result<void> plan_archive_source(const archive::ArchivePath& member, const std::string& target,
                                 TransferPlan& plan) {
    return plan_zip_source(member.archive, member.inner, target, plan);
}

Result<void> copy_archive_source(const archive::ArchivePath& member, const std::string& target,
                                 TransferContext& context, const Progress& progress) {
    return copy_out_of_zip(member.archive, member.inner, target, context, progress);
}

} // namespace qv::xfer
