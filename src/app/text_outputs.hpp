// The run's two text outputs as cell sinks: the data file (one line per
// written cell) and the volume file (crust density: the nine volumes and
// areas of each written cell).  Their lines are in output_format.hpp.
//
// Like the result grids, the text files are staged (staged_file.hpp): the
// temporary file is created when the run opens its outputs, gets its header
// and each batch's lines at flush(), is closed at end() and renamed over
// the file only by commit_together(), which the run calls for both text
// files once the whole run has succeeded.  A run that
// stops early removes the temporary file, and the earlier file stays as it
// was.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/cell_sink.hpp"
#include "app/staged_file.hpp"

namespace crustdens {

class TextFileSink : public CellSink {
public:
    std::optional<RoleAndPath> output_file() const override { return RoleAndPath{role_, path_}; }
    // Creates the temporary file; fails with the output's "Cannot open"
    // message, the path and the system's reason.
    Status open() override;
    // Adds the header to what the first flush writes.
    void begin(const RunDescription& description) override;
    // Adds the cell's line to those of the batch.
    void cell(const CellValues& values) override;
    // Writes the batch's lines; fails with the output's "Cannot write"
    // message, the path and the system's reason once a write has failed.
    Status flush() override;
    // Writes what is left and closes the temporary file; fails as flush()
    // does when a write or the close failed.  A run that did not complete abandons the file instead.
    Status end(const RunOutcome& outcome) override;
    // Removes the temporary file; the earlier file stays as it was.
    void abandon() override;

    // The finished file, for the run's commit_together() after a
    // successful end(); nothing before open().
    StagedFile* staged() { return staged_ ? &*staged_ : nullptr; }

protected:
    TextFileSink(std::string role, std::string path, const char* cannot_open)
        : role_(std::move(role)), path_(std::move(path)), cannot_open_(cannot_open) {}

    virtual void append_header(std::string& out) const = 0;
    virtual void append_line(std::string& out, const CellValues& values) const = 0;

private:
    std::string role_;
    std::string path_;
    const char* cannot_open_;
    std::optional<StagedFile> staged_;
    Status failed_;        // the first failed write
    std::string pending_;  // the header and the batch's lines not yet written
};

// "       Lon[deg]        Lat[deg]    bot_water         Dens" and a line
// of longitude, latitude, bottom of water and density per cell.
class DataFileSink final : public TextFileSink {
public:
    explicit DataFileSink(std::string path);

protected:
    void append_header(std::string& out) const override;
    void append_line(std::string& out, const CellValues& values) const override;
};

// The header of the 18 columns and a line of longitude, latitude, the nine
// volumes and the nine areas per cell.
class VolumeFileSink final : public TextFileSink {
public:
    explicit VolumeFileSink(std::string path);

protected:
    void append_header(std::string& out) const override;
    void append_line(std::string& out, const CellValues& values) const override;
};

}  // namespace crustdens
