// The model as two text files read in step, line by line: the boundary file
// (lon, lat, the top of the water and the nine layers' bottoms per line) and
// the density file (lon, lat and the nine layers' densities), in the
// notation of records.hpp.  The lines may also come from texts in memory
// that stand for the files.
#pragma once

#include <string>
#include <string_view>

#include "app/model_source.hpp"
#include "app/text_files.hpp"

namespace crustdens {

// The boundary and density lines of a run held in memory instead of in
// files.
struct InputLines {
    std::string_view boundaries;
    std::string_view densities;
};

class TextFileSource final : public ModelSource {
public:
    // The two files, their numbers read with `decimal_separator`.
    TextFileSource(std::string boundary_path, std::string density_path, char decimal_separator);
    // The lines of `lines` (which must outlive the source), read as the
    // files they were made from would be; the paths name those files in
    // the messages and in the check that no output names an input.
    TextFileSource(const InputLines& lines, std::string boundary_path, std::string density_path,
                   char decimal_separator);

    const CellLattice& lattice() const override { return lattice_; }
    bool complete() const override { return !boundary_path_.empty() && !density_path_.empty(); }
    std::vector<RoleAndPath> input_files() const override;
    // Regular files and texts in memory.
    bool rereadable() const override;
    std::optional<std::string> open() override;
    bool at_end() override { return boundaries_.at_end(); }
    PairRead next(TCellBoundaries& boundaries, TCellDensities& densities) override;
    std::optional<std::string> problem() const override { return check_.problem(); }
    std::optional<std::string> read_error() const override;
    std::uint64_t pair_total() override;
    void close() override;

private:
    CellLattice lattice_ = CellLattice::crust1();
    std::string boundary_path_;
    std::string density_path_;
    char separator_;
    bool in_memory_ = false;
    InputLines lines_{};
    LineReader boundaries_;
    LineReader densities_;
    InputCheck check_;
    std::uint64_t line_ = 0;  // the line number of the last pair read
    std::string boundary_line_;
    std::string density_line_;
};

// The "files" kind of model_source.hpp.
SourceMade make_text_file_source(const SourceRequest& request);

}  // namespace crustdens
