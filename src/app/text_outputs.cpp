/*
 * Turns written cells into the lines of the two text files. The base class handles the file and
 * the batching, while the derived classes supply the header, the line format and the messages.
 * After open() and begin(), cell() collects lines in pending_, and flush() or end() passes them on
 * to the file.
 */
#include "app/text_outputs.hpp"

#include "app/output_format.hpp"
#include "app/run.hpp"

namespace crustdens {

SinkStatus TextFileSink::open() {
    // Lines left from an earlier use must not end up in the new file.
    pending_.clear();
    if (!file_.open(path_)) return SinkStatus::failure(cannot_open_);
    return SinkStatus::success();
}

void TextFileSink::begin(const RunDescription&) {
    std::string header;
    append_header(header);
    // begin() returns no status; a failed header write stays recorded in file_ and surfaces at the
    // next flush() or end().
    file_.write(header);
}

void TextFileSink::cell(const CellValues& values) { append_line(pending_, values); }

SinkStatus TextFileSink::flush() {
    file_.write(pending_);
    pending_.clear();
    return file_.good() ? SinkStatus::success() : SinkStatus::failure(cannot_write_);
}

SinkStatus TextFileSink::end(const RunOutcome& outcome) {
    if (!outcome.completed) {
        abandon();
        return SinkStatus::success();
    }
    file_.write(pending_);
    pending_.clear();
    // The close result also covers earlier failed writes, so one check is enough.
    return file_.close() ? SinkStatus::success() : SinkStatus::failure(cannot_write_);
}

void TextFileSink::abandon() {
    pending_.clear();
    file_.close();
}

// The role words appear in the message about two paths that name the same file, which gets them
// through output_file().
DataFileSink::DataFileSink(std::string path)
    : TextFileSink("output data file", std::move(path), message::cannot_open_data, message::cannot_write_data) {}

void DataFileSink::append_header(std::string& out) const { append_data_header(out); }

void DataFileSink::append_line(std::string& out, const CellValues& values) const {
    append_data_line(out, values.lon, values.lat, values.bot_water, values.density);
}

VolumeFileSink::VolumeFileSink(std::string path)
    : TextFileSink("volume output data file", std::move(path), message::cannot_open_volume,
                   message::cannot_write_volume) {}

void VolumeFileSink::append_header(std::string& out) const { append_volume_header(out); }

void VolumeFileSink::append_line(std::string& out, const CellValues& values) const {
    append_volume_line(out, values.lon, values.lat, values.volumes, values.areas);
}

}  // namespace crustdens
