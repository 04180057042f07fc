// libFuzzer target: the zip container reader and every decoder, on arbitrary bytes.
// The first byte picks what the rest is: below 0x80 a whole archive, else compressed data for one method.
#include "archive/decoders.hpp"
#include "archive/zip.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace qv::archive;

// More than any member of a small input needs, yet bounded for the few that expand a lot.
constexpr std::uint64_t kMaxOutput = 8 * 1024 * 1024;

void drain(MemberReader& reader) {
    std::vector<std::byte> buffer(64 * 1024);
    std::uint64_t total = 0;
    while (total < kMaxOutput) {
        auto n = reader.read(buffer);
        if (!n || *n == 0)
            return;
        total += *n;
    }
}

void fuzz_container(std::vector<std::byte> bytes) {
    auto zip = ZipArchive::read(memory_source(std::move(bytes)));
    if (!zip)
        return;
    (void)zip->check_members();
    for (std::size_t i = 0; i < zip->count() && i < 32; ++i) {
        (void)zip->find(zip->entry(i).name);
        if (auto reader = zip->open_member(i))
            drain(*reader);
    }
}

void fuzz_decoder(std::uint8_t selector, std::vector<std::byte> bytes) {
    static constexpr std::uint16_t kMethods[] = {0, 8, 9, 12, 14, 20, 93, 95, 98};
    ZipEntry entry;
    entry.method = kMethods[selector % std::size(kMethods)];
    entry.compressed_size = bytes.size();
    entry.size = entry.method == 0 ? bytes.size() : kMaxOutput;
    auto source = memory_source(std::move(bytes));
    auto decoder = detail::make_decoder(entry, detail::CompressedInput(source, 0, entry.compressed_size));
    if (!decoder)
        return;
    MemberReader reader(std::move(*decoder), entry);
    drain(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::vector<std::byte> rest(size - 1);
    if (!rest.empty())
        std::memcpy(rest.data(), data + 1, rest.size());
    if (data[0] < 0x80)
        fuzz_container(std::move(rest));
    else
        fuzz_decoder(data[0], std::move(rest));
    return 0;
}
