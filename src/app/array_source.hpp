// The model as records in memory: one boundary record and one density
// record per cell, such as arrays handed over by a caller of the library or
// the built-in model read into records.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/model_source.hpp"

namespace crustdens {

// Pair k is boundaries[k] and densities[k]; the source holds as many pairs
// as there are boundary records, and a pair without its density record, or
// with a number that is not finite (which no line of a text file can give),
// is passed over.  The records are checked as the pairs of text files are
// (InputCheck), with the two names standing for the files in its messages.
class CellArraySource : public ModelSource {
public:
    // The records must outlive the source.
    CellArraySource(std::span<const TCellBoundaries> boundaries, std::span<const TCellDensities> densities,
                    const CellLattice& lattice = CellLattice::crust1(), std::string boundary_name = "boundary array",
                    std::string density_name = "density array");

    const CellLattice& lattice() const override { return lattice_; }
    std::vector<RoleAndPath> input_files() const override;
    std::optional<std::string> open() override;
    bool at_end() override { return next_ >= boundaries_.size(); }
    PairRead next(TCellBoundaries& boundaries, TCellDensities& densities) override;
    std::optional<std::string> problem() const override { return check_.problem(); }
    std::uint64_t pair_total() override { return boundaries_.size(); }

protected:
    // The names are those of the files the records were read from: they
    // join the check that no output names an input.
    void names_are_files() { names_are_files_ = true; }

private:
    std::span<const TCellBoundaries> boundaries_;
    std::span<const TCellDensities> densities_;
    CellLattice lattice_;
    std::string boundary_name_;
    std::string density_name_;
    bool names_are_files_ = false;
    InputCheck check_;
    std::size_t next_ = 0;
};

// The "arrays" kind of model_source.hpp.
SourceMade make_array_source(const SourceRequest& request);

}  // namespace crustdens
