// The run's two text outputs as cell sinks: the data file (one line per
// written cell) and the volume file (crust density: the nine volumes and
// areas of each written cell).  Their lines are in output_format.hpp.
//
// Unlike the result grids, the text files are written as the run goes: the
// file is created (or emptied) when the run opens its outputs, gets its
// header at begin(), collects the lines of a batch of cells and writes them
// at flush().  A run that stops early closes it with what was written so
// far; nothing is staged under a temporary name.
#pragma once

#include <optional>
#include <string>

#include "app/cell_sink.hpp"
#include "app/text_files.hpp"

namespace crustdens {

class TextFileSink : public CellSink {
public:
    std::optional<RoleAndPath> output_file() const override { return RoleAndPath{role_, path_}; }
    // Creates or empties the file; fails with the output's "Cannot open"
    // message.
    SinkStatus open() override;
    // Writes the header.
    void begin(const RunDescription& description) override;
    // Adds the cell's line to those of the batch.
    void cell(const CellValues& values) override;
    // Writes the batch's lines; fails with the output's "Cannot write"
    // message once any write has failed.
    SinkStatus flush() override;
    // Writes what is left and closes the file; fails with the "Cannot
    // write" message when a write or the close failed.  A run that did not
    // complete gets no such check: the file is closed as abandon() does.
    SinkStatus end(const RunOutcome& outcome) override;
    // Closes the file, keeping what was written; the lines not yet written
    // are dropped.
    void abandon() override;

protected:
    TextFileSink(std::string role, std::string path, const char* cannot_open, const char* cannot_write)
        : role_(std::move(role)), path_(std::move(path)), cannot_open_(cannot_open), cannot_write_(cannot_write) {}

    virtual void append_header(std::string& out) const = 0;
    virtual void append_line(std::string& out, const CellValues& values) const = 0;

private:
    std::string role_;
    std::string path_;
    const char* cannot_open_;
    const char* cannot_write_;
    OutputFile file_;
    std::string pending_;  // the batch's lines not yet written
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
