/*
 * Serves the model's cells from two parallel spans, one index per next() call. open() rewinds the
 * position and renews the InputCheck that next() feeds and problem() reports from.
 */
#include "app/array_source.hpp"

#include <cmath>
#include <utility>

namespace crustdens {

namespace {

bool finite(const TCellBoundaries& b) {
    if (!std::isfinite(b.lon) || !std::isfinite(b.lat) || !std::isfinite(b.top_water)) return false;
    for (const double v : b.bottom) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

bool finite(const TCellDensities& d) {
    if (!std::isfinite(d.lon) || !std::isfinite(d.lat)) return false;
    for (const double v : d.density) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

// check_ takes the members because the parameters are already moved from; this needs both names
// declared before check_.
CellArraySource::CellArraySource(std::span<const TCellBoundaries> boundaries,
                                 std::span<const TCellDensities> densities, const CellLattice& lattice,
                                 std::string boundary_name, std::string density_name)
    : boundaries_(boundaries),
      densities_(densities),
      lattice_(lattice),
      boundary_name_(std::move(boundary_name)),
      density_name_(std::move(density_name)),
      check_(boundary_name_, density_name_, '.') {}

std::vector<RoleAndPath> CellArraySource::input_files() const {
    if (!names_are_files_) return {};
    return {{"boundary file", boundary_name_}, {"density file", density_name_}};
}

std::optional<std::string> CellArraySource::open() {
    next_ = 0;
    check_ = InputCheck(boundary_name_, density_name_, '.');
    return std::nullopt;
}

PairRead CellArraySource::next(TCellBoundaries& boundaries, TCellDensities& densities) {
    PairRead read;
    // The index advances even for a pair that is passed over, so at_end() is still reached.
    const std::size_t k = next_++;
    check_.counted();
    // Only the density span is bounds-checked here, so callers must first see at_end() return
    // false. On a skip the output records stay untouched.
    if (k >= densities_.size() || !finite(boundaries_[k]) || !finite(densities_[k])) return read;
    boundaries = boundaries_[k];
    densities = densities_[k];
    read.parsed = true;
    // Numbers count from 1 and include skipped pairs: if index 1 is skipped, indices 0 and 2 pass
    // 1 and 3.
    check_.parsed(k + 1, boundaries, densities);
    return read;
}

SourceMade make_array_source(const SourceRequest& request) {
    SourceMade made;
    made.source = std::make_unique<CellArraySource>(request.boundaries, request.densities, request.lattice);
    return made;
}

}  // namespace crustdens
