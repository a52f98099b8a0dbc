#pragma once
// How the main dialog turns the engines' progress reports into the
// percentage shown on the panel.
#include <cstdint>
#include <optional>

namespace update {

// The panel never shows 100 before the download is complete.
inline constexpr int kShownPercentCap = 99;

// The peer-to-peer record's counts as a percentage; nothing for a total of 0
// or less. Large counts are reduced first so the product cannot overflow.
std::optional<int> P2PPercent(std::int64_t received, std::int64_t total);

// The copy's count of files as a percentage (100 when all are done); nothing
// for a total of 0.
std::optional<int> SimplePercent(std::uint64_t total, std::int64_t done);

// What the panel is given for a segmented report: nothing up to 1 %, never
// more than the cap.
std::optional<int> SegmentPercentToShow(int percent);

}  // namespace update
