// Raw bytes as they travel between the page, files and peers.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

using Bytes = std::vector<std::uint8_t>;

} // namespace qv
