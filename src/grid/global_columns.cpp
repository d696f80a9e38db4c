/*
 * Rearranges a global grid's columns into the longitude order worked out by present_longitudes,
 * without moving any node values. A grid in memory gets a new array of column pointers; one read
 * from disk has its node reader wrapped, so that requests for presented columns become reads of
 * stored ones. The grid's western edge, spacing, extent and column count are then rewritten to
 * match. Grids that are not global pass through unchanged.
 */
#include "grid/global_columns.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace crustdens {

namespace {

// Presented columns read as runs of consecutive stored columns of the grid
// as stored.
class PresentedNodes final : public DiskNodes {
public:
    PresentedNodes(std::unique_ptr<DiskNodes> stored, const LongitudePresentation& presentation)
        : stored_(std::move(stored)), presentation_(presentation) {}

    Status read(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1, float* const* columns,
                std::vector<unsigned char>& scratch) const override {
        std::int64_t p = c0;
        // With a period of 360 and a first stored column of 180, presented columns 170 to 189 take
        // two reads: stored 350 to 359, then 0 to 9.
        while (p < c1) {
            // Presented columns show consecutive stored columns up to the
            // end of the period, where they wrap round to column 0.
            const std::int64_t first = presentation_.stored_column(p);
            const std::int64_t run = presentation_.global ? std::min(c1 - p, presentation_.period - first) : c1 - p;
            // The pointer array advances with p, so each run lands in the caller's columns for it;
            // a failed run ends the read with earlier runs already written.
            if (Status status = stored_->read(first, first + run, r0, r1, columns + (p - c0), scratch); !status)
                return status;
            p += run;
        }
        return Status::success();
    }

    Status read_row(std::int64_t r, std::int64_t c0, std::int64_t c1, float* out,
                    std::vector<unsigned char>& scratch) const override {
        std::int64_t p = c0;
        while (p < c1) {
            const std::int64_t first = presentation_.stored_column(p);
            const std::int64_t run = presentation_.global ? std::min(c1 - p, presentation_.period - first) : c1 - p;
            if (Status status = stored_->read_row(r, first, first + run, out + (p - c0), scratch); !status)
                return status;
            p += run;
        }
        return Status::success();
    }

    // In place while presented columns are the stored ones: a grid that
    // starts at its western meridian, up to the column before the seam's
    // repetition (which shows stored column 0).
    Status rows_in_place(std::int64_t r0, std::int64_t r1, RowsInPlace& place) const override {
        // Success with no rows set means that the rows are not available in place, which is not an
        // error.
        place = {};
        if (presentation_.global && presentation_.first_stored != 0) return Status::success();
        Status status = stored_->rows_in_place(r0, r1, place);
        // A stored grid of 361 columns with a period of 360 repeats its first column at the end;
        // the view is cut to 360 columns and wraps there, so the repetition is taken from column
        // 0.
        if (status && place.rows != nullptr && presentation_.global && place.columns > presentation_.period) {
            place.columns = presentation_.period;
            place.wrap = presentation_.period;
        }
        return status;
    }
    void release_rows(std::int64_t r0, std::int64_t r1) const override { stored_->release_rows(r0, r1); }

    bool stores_rows() const override { return stored_->stores_rows(); }
    std::uint64_t read_overhead(std::int64_t columns, std::int64_t rows) const override {
        return stored_->read_overhead(columns, rows);
    }
    void prepare_band_reads(std::int64_t rows, std::uint64_t cache_bytes) const override {
        stored_->prepare_band_reads(rows, cache_bytes);
    }

private:
    std::unique_ptr<DiskNodes> stored_;
    LongitudePresentation presentation_;
};

}  // namespace

LongitudePresentation presentation_of(const TGridImport& grid) {
    return present_longitudes(grid.nx, grid.xmin, grid.dx,
                              grid.pixel_registered ? Registration::pixel : Registration::gridline);
}

bool present_global_columns(TGridImport& grid) {
    // A grid without a format or without nodes has nothing to rearrange, and that counts as
    // success.
    if (grid.format_kind == GridFormat::none || (!grid.in_memory && grid.disk_nodes == nullptr)) return true;
    const LongitudePresentation p = presentation_of(grid);
    if (!p.global) return true;
    if (grid.in_memory) {
        float** presented = new (std::nothrow) float*[static_cast<std::size_t>(p.nx)];
        if (presented == nullptr) {
            grid.release_values();
            return false;
        }
        // Only pointers are copied, so a repeated seam column shares its nodes with the first
        // column: writing through one changes both.
        for (std::int64_t c = 0; c < p.nx; ++c) presented[c] = grid.values[p.stored_column(c)];
        delete[] grid.values;
        grid.values = presented;
    } else {
        // The wrapper takes over the stored reader and keeps its own copy of the presentation,
        // which the changes to the grid below do not affect.
        grid.disk_nodes = std::make_unique<PresentedNodes>(std::move(grid.disk_nodes), p);
    }
    // These fields change only after the presentation was derived from their stored values. The
    // extent spans node to node: 361 columns at a spacing of 1 give 360.
    grid.nx = static_cast<std::uint32_t>(p.nx);
    grid.xmin = p.xmin;
    grid.dx = p.dx;
    grid.x_extent = static_cast<double>(grid.nx - 1u) * grid.dx;
    grid.xmax = grid.xmin + grid.x_extent;
    grid.longitudes_wrap = true;
    return true;
}

}  // namespace crustdens
