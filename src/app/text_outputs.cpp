/*
 * Collects lines in memory and hands them to a staged file one batch at a time. A sink must be
 * opened before its first flush, and end() closes the file without renaming it, leaving that to
 * whoever takes staged(). The two derived sinks supply only the header and the line format.
 */
#include "app/text_outputs.hpp"

#include "app/output_format.hpp"
#include "app/run.hpp"

namespace crustdens {

Status TextFileSink::open() {
    pending_.clear();
    failed_ = Status::success();
    if (path_.empty()) return Status::failure(std::string(cannot_open_) + ": no file name given");
    staged_.emplace(path_, role_);
    if (!staged_->create().ok()) {
        // The message is built before the reset, which destroys the staged file and the reason it
        // holds.
        Status failed = Status::failure(std::string(cannot_open_) + " " + path_ + ": " + staged_->reason());
        staged_.reset();
        return failed;
    }
    return Status::success();
}

void TextFileSink::begin(const RunDescription&) { append_header(pending_); }

void TextFileSink::cell(const CellValues& values) { append_line(pending_, values); }

Status TextFileSink::flush() {
    // After a failed write nothing more is written, and every later flush returns that first
    // failure until open() clears it. The batch is dropped either way, so the text does not pile
    // up.
    if (failed_.ok() && !pending_.empty()) {
        failed_ = staged_ ? staged_->write(pending_.data(), pending_.size())
                          : Status::failure(std::string(cannot_open_) + " " + path_ + ": the file is not open");
    }
    pending_.clear();
    return failed_;
}

Status TextFileSink::end(const RunOutcome& outcome) {
    if (!outcome.completed) {
        abandon();
        return Status::success();
    }
    Status status = flush();
    if (status.ok() && staged_) status = staged_->finish();
    // After a failure staged() returns null, so there is no file left to commit.
    if (!status.ok()) abandon();
    return status;
}

void TextFileSink::abandon() {
    pending_.clear();
    staged_.reset();
}

DataFileSink::DataFileSink(std::string path)
    : TextFileSink("output data file", std::move(path), message::cannot_open_data) {}

void DataFileSink::append_header(std::string& out) const { append_data_header(out); }

void DataFileSink::append_line(std::string& out, const CellValues& values) const {
    append_data_line(out, values.lon, values.lat, values.bot_water, values.density);
}

VolumeFileSink::VolumeFileSink(std::string path)
    : TextFileSink("volume output data file", std::move(path), message::cannot_open_volume) {}

void VolumeFileSink::append_header(std::string& out) const { append_volume_header(out); }

void VolumeFileSink::append_line(std::string& out, const CellValues& values) const {
    append_volume_line(out, values.lon, values.lat, values.volumes, values.areas);
}

}  // namespace crustdens
