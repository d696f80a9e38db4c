#include "app/run.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/cell_rules.hpp"
#include "app/model_source.hpp"
#include "app/number_format.hpp"
#include "app/output_format.hpp"
#include "app/records.hpp"
#include "app/result_grid.hpp"
#include "app/same_file.hpp"
#include "app/staged_file.hpp"
#include "app/text_files.hpp"
#include "app/text_outputs.hpp"
#include "common/version.hpp"
#include "geometry/cell_lattice.hpp"
#include "geometry/cell_window.hpp"
#include "geometry/constants.hpp"
#include "geometry/topo_volume_fast.hpp"
#include "grid/band_plan.hpp"
#include "grid/cores.hpp"
#include "grid/grid_import.hpp"
#include "grid/memory_status.hpp"
#include "grid/netcdf_grid.hpp"
#include "grid/node_array.hpp"
#include "grid/node_window.hpp"
#include "grid/row_bands.hpp"

namespace crustdens {

namespace {

// Cells are read in batches, evaluated on all workers, and written and
// summed strictly in input order, so that files and sums do not depend on
// the number of threads.  While the workers evaluate one batch, the reading
// thread parses the next one and writes the one before.
constexpr std::size_t batch_size = 256;

// The cells of a batch: 256 cells of 1 x 1 degree, or as many smaller cells
// as cover the same area (at most 64 times as many), so that the reading
// thread announces a band of rows as far ahead of the workers, in time, on
// a finer lattice as on CRUST1.0's.  The pairs are still checked after every
// batch_size cells (Run::read_batch).
std::size_t batch_cells(const CellLattice& lattice) {
    const double cells_per_square_degree = 1.0 / (lattice.step_lon * lattice.step_lat);
    if (!(cells_per_square_degree >= 2.0)) return batch_size;
    return batch_size * static_cast<std::size_t>(std::min(cells_per_square_degree, 64.0));
}

struct PendingCell {
    TCellBoundaries boundaries;
    TCellDensities densities;
    CellResult result;
    RowBands::Ticket band;  // empty: the cell reads its own window
    BandWindow window;      // with a band: the cell's window of nodes
    bool out_of_memory = false;  // its evaluation could not have its memory
};

struct Batch {
    explicit Batch(std::size_t size) : cells(size) {}
    std::vector<PendingCell> cells;
    std::size_t count = 0;
    std::uint64_t pairs_end = 0;  // line pairs read when the batch was complete
};

// Evaluates the cells of batches on a fixed set of worker threads that live
// as long as the evaluator; each worker has its own node window.  start()
// hands a batch to the workers and returns at once; finish() lends the
// calling thread to the oldest batch not yet finished and returns when
// every cell of it is done.  Two batches may be handed at a time: workers
// go on from the cells of one batch to those of the next while the calling
// thread writes the first, instead of sleeping at every batch's end.
//
// A worker takes a run of neighbouring cells at a time.  The cells of a
// latitude row read neighbouring stretches of the same rows of nodes, the
// same pages and cache lines; a worker that took its cells one by one among
// many others would touch every page of a window's rows anew for each cell.
// A run is a share of what is left of the batch, so that runs shrink as it
// empties and the workers end it together.
class CellEvaluator {
public:
    CellEvaluator(const CellContext& context, const TGridImport* grid, RowBands* bands, unsigned threads)
        : bands_(bands), threads_(threads), share_of_(2 * std::size_t{threads}) {
        for (unsigned i = 0; i < threads_; ++i) {
            auto window = grid != nullptr ? std::make_unique<NodeWindow>(*grid) : nullptr;
            contexts_.push_back(context);
            contexts_.back().nodes = window.get();
            windows_.push_back(std::move(window));
        }
    }

    ~CellEvaluator() {
        {
            std::lock_guard lock(mutex_);
            // Cells not yet taken are abandoned: an evaluator is destroyed
            // at the end of the run or at an early stop.
            stopping_.store(true);
        }
        handed_cv_.notify_all();
        // The jthreads join here.
    }

    // At most two batches are handed and not yet finished at a time.
    void start(Batch& batch) {
        if (threads_ > 1 && batch.count > 1 && !pool_started_) start_pool();
        const std::uint64_t seq = handed_;
        Slot& slot = slots_[seq & 1];
        slot.cells = &batch.cells;
        slot.count = batch.count;
        slot.done.store(0);
        slot.claims.store(claims_word(seq, batch.count, 0));
        std::lock_guard lock(mutex_);
        handed_ = seq + 1;
        handed_seen_.store(seq + 1);
        if (sleepers_ > 0) handed_cv_.notify_all();
    }

    void finish() {
        const std::uint64_t seq = finished_++;
        Slot& slot = slots_[seq & 1];
        std::size_t first = 0, last = 0;
        while (claim(seq, first, last)) evaluate_run(0, slot, first, last);
        if (slot.done.load() == slot.count) return;
        std::unique_lock lock(mutex_);
        finishing_ = true;
        done_cv_.wait(lock, [&] { return slot.done.load() == slot.count; });
        finishing_ = false;
    }

private:
    // A handed batch: its cells, and one word that says which batch it is,
    // how many cells it has and how many are taken.  A worker takes cells
    // with one compare-and-swap of the word, which fails over to "none left"
    // when the batch is done and the slot holds a later one.
    struct Slot {
        std::vector<PendingCell>* cells = nullptr;
        std::size_t count = 0;
        std::atomic<std::uint64_t> claims{0};
        std::atomic<std::size_t> done{0};
    };
    static constexpr unsigned count_bits = 20;  // batches of up to 64 x batch_size cells
    static constexpr std::uint64_t count_mask = (std::uint64_t{1} << count_bits) - 1;
    static constexpr std::uint64_t seq_mask = (std::uint64_t{1} << (64 - 2 * count_bits)) - 1;
    static_assert(64 * batch_size <= count_mask);
    static std::uint64_t claims_word(std::uint64_t seq, std::size_t count, std::size_t taken) {
        return ((seq & seq_mask) << (2 * count_bits)) | (static_cast<std::uint64_t>(count) << count_bits) | taken;
    }
    // The longest run of cells taken at once.
    static constexpr std::size_t max_run = 16;

    // Takes the next run of cells [first, last) of batch `seq`; false when
    // the batch has no cells left to take (or is long done) or the
    // evaluator stops.
    bool claim(std::uint64_t seq, std::size_t& first, std::size_t& last) {
        Slot& slot = slots_[seq & 1];
        std::uint64_t word = slot.claims.load();
        for (;;) {
            if (stopping_.load(std::memory_order_relaxed)) return false;
            if ((word >> (2 * count_bits)) != (seq & seq_mask)) return false;
            const auto count = static_cast<std::size_t>((word >> count_bits) & count_mask);
            const auto taken = static_cast<std::size_t>(word & count_mask);
            if (taken >= count) return false;
            const std::size_t share = (count - taken) / share_of_;
            const std::size_t end = taken + std::clamp<std::size_t>(share, 1, max_run);
            if (slot.claims.compare_exchange_weak(word, claims_word(seq, count, end))) {
                first = taken;
                last = end;
                return true;
            }
        }
    }

    // Evaluates cells [first, last) of the batch in `slot`, a stretch of
    // cells of one band at a time; the worker that ends the batch tells a
    // waiting finish().
    void evaluate_run(unsigned id, Slot& slot, std::size_t first, std::size_t last) {
        const std::span<PendingCell> cells(slot.cells->data() + first, last - first);
        for (std::size_t i = 0, end = 0; i < cells.size(); i = end) {
            for (end = i + 1; end < cells.size() && cells[end].band == cells[i].band;) ++end;
            evaluate_stretch(id, cells.subspan(i, end - i));
        }
        // The count is read first: once the batch is done, its slot may
        // hold the next but one.
        const std::size_t count = slot.count;
        if (slot.done.fetch_add(last - first) + (last - first) == count) {
            std::lock_guard lock(mutex_);
            if (finishing_) done_cv_.notify_one();
        }
    }

    // A stretch of cells of one band evaluates over the band's rows, then
    // lets the band go: the band is taken and let go once a stretch.
    void evaluate_stretch(unsigned id, std::span<PendingCell> stretch) {
        const RowBands::Ticket& band = stretch.front().band;
        if (band == nullptr) {
            for (PendingCell& cell : stretch) evaluate(id, cell);
            return;
        }
        NodeWindow& window = *windows_[id];
        try {
            window.use_band(bands_->wait(band));
        } catch (const std::bad_alloc&) {
            // Not even the memory to tell why the band is not there.
            for (PendingCell& cell : stretch) cell.out_of_memory = true;
            bands_->cells_done(band, stretch.size());
            return;
        }
        for (std::size_t k = 0; k < stretch.size(); ++k) {
            if (k + 1 < stretch.size()) {
                const BandWindow& w = stretch[k + 1].window;
                window.expect(w.c0, w.c1, w.r0, w.r1);
            }
            evaluate(id, stretch[k]);
        }
        window.use_band(nullptr);
        bands_->cells_done(band, stretch.size());
    }

    // A cell whose evaluation runs out of memory (a node window or the
    // relief volume's workspace of a very fine grid) stops the run with its
    // message, as a grid that cannot be read does, instead of ending the
    // program from a worker thread.
    // The handler allocates nothing: the message is made on the reading
    // thread (write_batch).
    void evaluate(unsigned id, PendingCell& cell) {
        cell.out_of_memory = false;
        try {
            cell.result = process_cell(contexts_[id], cell.boundaries, cell.densities);
        } catch (const std::bad_alloc&) {
            cell.out_of_memory = true;
        }
    }

    // Starts the workers on first need.  When the system gives fewer threads
    // than asked, the run goes on with those it got.
    void start_pool() {
        pool_started_ = true;
        try {
            for (unsigned id = 1; id < threads_; ++id) pool_.emplace_back([this, id] { worker(id); });
        } catch (const std::system_error&) {
            threads_ = static_cast<unsigned>(pool_.size()) + 1;
        }
    }

    void worker(unsigned id) {
        for (std::uint64_t seq = 0;; ++seq) {
            if (handed_seen_.load() <= seq) {
                std::unique_lock lock(mutex_);
                ++sleepers_;
                handed_cv_.wait(lock, [&] { return handed_ > seq || stopping_.load(); });
                --sleepers_;
            }
            if (stopping_.load()) return;
            Slot& slot = slots_[seq & 1];
            std::size_t first = 0, last = 0;
            while (claim(seq, first, last)) evaluate_run(id, slot, first, last);
        }
    }

    RowBands* bands_;
    unsigned threads_;
    const std::size_t share_of_;  // a run takes 1 / share_of_ of the cells left
    std::vector<CellContext> contexts_;
    std::vector<std::unique_ptr<NodeWindow>> windows_;

    Slot slots_[2];
    std::uint64_t handed_ = 0;    // batches handed: with the mutex held
    std::uint64_t finished_ = 0;  // batches finished: the calling thread's
    std::atomic<std::uint64_t> handed_seen_{0};  // handed_, read without the mutex
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::condition_variable handed_cv_;  // a batch is handed, or the evaluator stops
    std::condition_variable done_cv_;    // finish()'s batch is done
    unsigned sleepers_ = 0;              // workers waiting for a batch
    bool finishing_ = false;             // finish() waits for its batch
    bool pool_started_ = false;
    std::vector<std::jthread> pool_;  // last member: joined first
};

// True for the centre of a cell of the model's lattice, a global lattice's
// longitude in either convention (for CRUST1.0: whole degrees + 0.5,
// latitude within +-89.5, longitude from -179.5 to 359.5).
bool on_model_lattice(const CellLattice& lattice, double lon, double lat) { return lattice.contains(lon, lat); }

// The sums over the written cells and the counted layer densities.
struct Totals {
    double sum_volume = 0;
    double sum_mass = 0;
    double sum_density = 0;
    double density_count = 0;
    // Each written cell's ResultGrid::mass_of(volume, density), kg.
    double sum_mass_kg = 0;
};

// A lon/lat rectangle, for the message of a grid that covers no cell.
struct Area {
    double west = std::numeric_limits<double>::infinity(), east = -std::numeric_limits<double>::infinity();
    double south = std::numeric_limits<double>::infinity(), north = -std::numeric_limits<double>::infinity();

    void add(double lon, double lat) {
        west = std::min(west, lon);
        east = std::max(east, lon);
        south = std::min(south, lat);
        north = std::max(north, lat);
    }
    std::string text() const {
        return format_general(west) + " to " + format_general(east) + " E, " + format_general(south) + " to " +
               format_general(north) + " N";
    }
};

// One run, from its settings to its closing message, in named steps.  Each
// step returns false after an early stop, whose one message it has shown.
class Run {
public:
    Run(const RunSettings& settings, ModelSource& source, std::span<CellSink* const> outputs, double earth_radius,
        MessageSink& messages, const RunOptions& options);
    // Workers that still wait for a band are let go before they are joined.
    ~Run() {
        if (bands_) bands_->cancel();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    RunResult execute();

private:
    bool check_settings();
    bool check_first_pairs();
    bool load_relief_grid();
    bool open_outputs();
    bool open_inputs();
    bool evaluate_cells();
    void read_batch(Batch& batch);
    bool inputs_plausible();
    void start_row_bands();
    void plan_bands(Batch& batch);
    void release_grid();
    bool write_batch(const Batch& batch);
    void hand_to_outputs(const PendingCell& cell);
    SinkStatus flush_outputs();
    void close_run();
    bool stop(std::string_view text);

    RunDescription description() const;
    CellContext cell_context() const;
    unsigned cell_threads() const;

    const RunSettings& settings_;
    ModelSource& source_;
    const RunOptions& options_;
    MessageSink& messages_;
    const double earth_radius_;
    const bool relief_;
    const bool crust_;
    // The lattice of the model's cells, the source's: the check of the
    // cells read and the cells' edges.
    CellLattice lattice_;
    // The lattice of the outputs: the model's, or its sub-lattice that a
    // region holds.
    CellLattice output_lattice_;
    RunResult result_;

    // Every output, in the order they are opened and handed each cell (the
    // text files first); the text files among them, which are committed
    // together; and the others, ended after them.
    std::vector<CellSink*> outputs_;
    std::vector<TextFileSink*> text_outputs_;
    std::vector<CellSink*> other_outputs_;

    // The relief grid lives from its load to the end of the run or its
    // early stop.
    std::unique_ptr<TGridImport> grid_;
    // Bands of rows of a grid read from its file, and which cells share
    // them; they go before the grid.
    std::unique_ptr<RowBands> bands_;
    std::optional<BandPlan> band_plan_;
    std::vector<BandWindow> band_windows_;
    std::optional<CellEvaluator> evaluator_;
    unsigned threads_ = 1;  // the workers that evaluate the cells
    Totals totals_;
    // The relief grid's area and the centres of the cells read, for a grid
    // that covers none of them.
    Area grid_area_, cell_area_;
    std::uint64_t lines_total_ = 0;  // for progress reports only
    bool mismatch_ = false;
    bool cells_in_rows_ = false;  // the first cells read come in latitude rows
};

Run::Run(const RunSettings& settings, ModelSource& source, std::span<CellSink* const> outputs, double earth_radius,
         MessageSink& messages, const RunOptions& options)
    : settings_(settings),
      source_(source),
      options_(options),
      messages_(messages),
      earth_radius_(earth_radius),
      relief_(settings.upper_boundary == UpperBoundary::relief_grid),
      crust_(settings.density_type == DensityType::crust),
      lattice_(source.lattice()),
      output_lattice_(lattice_),
      outputs_(outputs.begin(), outputs.end()) {
    for (CellSink* sink : outputs_) {
        if (auto* text = dynamic_cast<TextFileSink*>(sink)) {
            text_outputs_.push_back(text);
        } else {
            other_outputs_.push_back(sink);
        }
    }
}

RunResult Run::execute() {
    if (check_settings() && check_first_pairs() && load_relief_grid() && open_outputs() && open_inputs() &&
        evaluate_cells()) {
        close_run();
    }
    return result_;
}

// The paths a run needs, and no output that names an input or another
// output (opening an output empties it).  Files the run does not open are
// not compared.
bool Run::check_settings() {
    const bool data_path_missing = std::any_of(text_outputs_.begin(), text_outputs_.end(),
                                               [](const TextFileSink* sink) { return sink->missing_required_path(); });
    if (!source_.complete() || data_path_missing) {
        messages_.show(message::paths_required);
        return false;
    }
    if (relief_ && settings_.grid_path.empty()) {
        messages_.show(message::grid_required);
        return false;
    }
    std::vector<RoleAndPath> inputs = source_.input_files();
    if (relief_ && options_.relief_nodes == nullptr)
        inputs.push_back({"relief grid file", split_netcdf_name(settings_.grid_path).file});
    std::vector<RoleAndPath> outputs;
    for (const CellSink* sink : outputs_) {
        if (auto file = sink->output_file()) outputs.push_back(std::move(*file));
    }
    if (const auto conflict = same_file_conflict(inputs, outputs)) {
        messages_.show(*conflict);
        return false;
    }
    if (options_.region) {
        const std::optional<CellLattice> cells = region_lattice(lattice_, *options_.region);
        if (!cells) {
            messages_.show(message::region_holds_no_cell(region_text(*options_.region)));
            return false;
        }
        output_lattice_ = *cells;
    }
    return true;
}

// The first batch of line pairs, read on their own before the relief grid
// is loaded and any output opened: inputs that are not what they are said
// to be stop the run at once.  The run checks every pair again as it reads
// it.  Inputs that cannot be opened are left to open_inputs(), and inputs
// that can be read only once (a pipe) to the run's own check.
bool Run::check_first_pairs() {
    if (!source_.rereadable()) return true;
    if (source_.open()) {
        source_.close();
        return true;
    }
    TCellBoundaries boundaries;
    TCellDensities densities;
    // Whether the cells come in latitude rows, as bands of grid rows serve
    // them: most of them share the latitude of the cell before.
    std::uint64_t cells = 0, same_row = 0;
    double last_lat = 0;
    for (std::uint64_t line = 1; line <= batch_size && !source_.at_end(); ++line) {
        if (!source_.next(boundaries, densities).parsed) continue;
        if (cells > 0 && boundaries.lat == last_lat) ++same_row;
        last_lat = boundaries.lat;
        ++cells;
    }
    cells_in_rows_ = cells >= 2 && 4 * same_row >= 3 * (cells - 1);
    const auto problem = source_.problem();
    source_.close();
    if (problem) {
        result_.implausible_input = true;
        messages_.show(*problem);
        return false;
    }
    return true;
}

bool Run::load_relief_grid() {
    if (!relief_) return true;
    if (options_.progress != nullptr) options_.progress->grid_loading(settings_.grid_path);
    grid_ = std::make_unique<TGridImport>();
    LoadOptions load;
    // Text grid headers use the same decimal separator as the inputs.
    load.header_decimal_separator = options_.decimal_separator;
    // The run reads only the geometry and the node values.
    load.node_statistics = false;
    load.load_threads = std::min(options_.threads, max_threads);
    // The earlier window sees a global grid as its file stores it.
    load.present_global = !options_.legacy_window;
    // And it reads ESRI ASCII headers by the earlier rule.
    load.legacy_esri_header = options_.legacy_window;
    load.memory_limit = options_.memory_limit;
    if (cells_in_rows_) load.rows_from_file_bytes = options_.rows_from_file_bytes;
    if (options_.progress != nullptr) {
        RunProgress* progress = options_.progress;
        load.progress = [progress](double fraction) { return progress->grid_load(fraction); };
    }
    const GridLoad loaded = options_.relief_nodes != nullptr ? load_node_array(*grid_, *options_.relief_nodes, load)
                                                             : grid_->load(settings_.grid_path, load);
    if (options_.progress != nullptr) options_.progress->grid_loaded();
    // A cancelled load holds nothing and has nothing to say.
    if (loaded.outcome == GridLoad::Outcome::cancelled) return stop(message::cancelled);
    // A grid that cannot serve: the load's notices (a refusal and its
    // reason, a grid left on disk before it) and that the grid could not be
    // loaded, as one message, one box in the window.  A grid too big for
    // memory in a format that cannot be read from its file ends the program
    // after its notices, as every load does.
    if (!loaded.ok()) {
        if (loaded.outcome == GridLoad::Outcome::end_program) {
            (void)loaded.show(messages_);
            return false;
        }
        std::string text;
        for (const std::string& notice : loaded.notices) text += notice + '\n';
        messages_.show(text + grid_message::not_loaded(settings_.grid_path));
        return false;
    }
    (void)loaded.show(messages_);
    if (loaded.flat_relief()) {
        result_.flat_relief = std::pair{loaded.sampled_low, loaded.sampled_high};
        messages_.show(grid_message::flat_relief(settings_.grid_path, loaded.sampled_low, loaded.sampled_high,
                                                 loaded.sampled_nodes));
    }
    // The area the grid's nodes (or pixels) cover, in its own longitudes.
    const double hx = grid_->pixel_registered ? 0.5 * grid_->dx : 0.0;
    const double hy = grid_->pixel_registered ? 0.5 * grid_->dy : 0.0;
    grid_area_.add(grid_->xmin - hx, grid_->ymin - hy);
    grid_area_.add(grid_->xmin + static_cast<double>(grid_->nx - 1) * grid_->dx + hx,
                   grid_->ymin + static_cast<double>(grid_->ny - 1) * grid_->dy + hy);
    return true;
}

// Opens every output in turn (the data file first), then has each write
// its header.
bool Run::open_outputs() {
    for (CellSink* sink : outputs_) {
        const SinkStatus opened = sink->open();
        if (!opened.ok()) return stop(opened.message());
    }
    const RunDescription run = description();
    for (CellSink* sink : outputs_) sink->begin(run);
    return true;
}

bool Run::open_inputs() {
    if (const auto error = source_.open()) return stop(*error);
    return true;
}

// Two batches in turn: while the workers evaluate `current`, this thread
// reads `next` and hands it to them; then it helps with `current` and
// writes it while they go on with `next`.
bool Run::evaluate_cells() {
    start_row_bands();
    evaluator_.emplace(cell_context(), grid_.get(), bands_.get(), threads_);
    if (options_.progress != nullptr && options_.progress->wants_line_total()) lines_total_ = source_.pair_total();
    Batch batches[2]{Batch(batch_cells(lattice_)), Batch(batch_cells(lattice_))};
    Batch* current = &batches[0];
    Batch* next = &batches[1];
    read_batch(*current);
    if (!inputs_plausible()) return false;
    evaluator_->start(*current);
    while (current->count > 0) {
        read_batch(*next);
        if (!inputs_plausible()) return false;
        evaluator_->start(*next);
        evaluator_->finish();
        if (!write_batch(*current)) return false;
        if (next->count > 0 && options_.progress != nullptr &&
            !options_.progress->cells(current->pairs_end, lines_total_)) {
            return stop(message::cancelled);
        }
        std::swap(current, next);
    }
    evaluator_->finish();
    if (mismatch_) return stop(message::different_cells);
    if (const auto error = source_.read_error()) return stop(*error);
    // The last moment to cancel: after it the outputs are completed.
    if (options_.progress != nullptr && !options_.progress->cells(result_.pairs_read, lines_total_)) {
        return stop(message::cancelled);
    }
    return true;
}

// Reads line pairs into `batch` until it is full, the boundary file ends or
// two lines name different cells.
void Run::read_batch(Batch& batch) {
    batch.count = 0;
    while (batch.count < batch.cells.size() && !mismatch_ && !source_.at_end()) {
        ++result_.pairs_read;
        PendingCell& cell = batch.cells[batch.count];
        const PairRead read = source_.next(cell.boundaries, cell.densities);
        if (!read.parsed) {
            ++result_.pairs_skipped;
            continue;
        }
        const bool long_boundary = read.long_boundary;
        const bool long_density = read.long_density;
        const TCellBoundaries& b = cell.boundaries;
        const TCellDensities& d = cell.densities;
        if (b.lon != d.lon || b.lat != d.lat) {
            mismatch_ = true;
            result_.mismatch = CellMismatch{result_.pairs_read, b.lon, b.lat, d.lon, d.lat};
            break;
        }
        ++result_.cells_read;
        if (!on_model_lattice(lattice_, b.lon, b.lat)) result_.off_lattice_cells.add(result_.pairs_read);
        if (long_boundary) result_.long_boundary_lines.add(result_.pairs_read);
        if (long_density) result_.long_density_lines.add(result_.pairs_read);
        if (options_.region && !region_holds(*options_.region, b.lon, b.lat)) {
            ++result_.cells_outside_region;
            continue;
        }
        ++batch.count;
        // A larger batch is checked where batches of batch_size cells end.
        if (batch.count % batch_size == 0 && batch.count < batch.cells.size() && source_.problem()) break;
    }
    batch.pairs_end = result_.pairs_read;
    plan_bands(batch);
}

// False, after the stop, when the pairs read so far are not what a boundary
// and a density file hold; the temporary outputs go with the stop.
bool Run::inputs_plausible() {
    const auto problem = source_.problem();
    if (!problem) return true;
    result_.implausible_input = true;
    return stop(*problem);
}

// A grid read from its file gets bands of rows within the memory cap (or
// the available memory) less what the program already holds and what the
// workers' node windows and relief workspaces take; when the budget does
// not hold every worker's, the run has fewer workers.
void Run::start_row_bands() {
    threads_ = cell_threads();
    if (grid_ == nullptr || grid_->in_memory || grid_->disk_nodes == nullptr) return;
    const CellLattice& lattice = lattice_;
    const ReliefWorkspace workspace = relief_workspace(*grid_, lattice, cell_context().geometry->window_rule());
    const BandBudget share =
        share_budget(run_memory_budget(options_.memory_limit), workspace.per_thread, workspace.shared, threads_);
    threads_ = share.threads;
    bands_ = std::make_unique<RowBands>(*grid_, lattice.step_lat, share.bands, threads_);
    band_plan_.emplace(*bands_, static_cast<std::int64_t>(grid_->nx));
}

// Gives the cells of `batch` that continue a run of cells with the same
// window rows its band (BandPlan); the other cells read their own windows.
// Cells the grid does not cover, and cells with an empty window, read
// nothing.
void Run::plan_bands(Batch& batch) {
    for (std::size_t i = 0; i < batch.count; ++i) batch.cells[i].band.reset();
    if (!band_plan_) return;
    const CellWindowRule rule = options_.legacy_window ? CellWindowRule::legacy : CellWindowRule::whole_cell;
    band_windows_.assign(batch.count, BandWindow{});
    for (std::size_t i = 0; i < batch.count; ++i) {
        const TCellBoundaries& b = batch.cells[i].boundaries;
        const CellEdges edges = cell_edges(*grid_, lattice_, b.lon, b.lat, rule);
        if (rule == CellWindowRule::whole_cell && !cell_covered(*grid_, edges)) continue;
        const CellWindow w = cell_window(*grid_, edges, rule);
        band_windows_[i] = BandWindow{w.c0, w.c1, w.r0, w.r1};
    }
    const std::vector<RowBands::Ticket>& bands = band_plan_->plan(band_windows_, batch.count < batch.cells.size());
    for (std::size_t i = 0; i < batch.count; ++i) {
        batch.cells[i].band = bands[i];
        batch.cells[i].window = band_windows_[i];
    }
    if (band_plan_->take_no_room_notice()) {
        messages_.show(message::no_room_for_bands(options_.memory_limit.has_value(), bands_->budget(),
                                                  bands_->rows_max(), bands_->band_bytes() + bands_->reader_bytes()));
    }
}

// Lets the workers go (a cell waiting for a band is failed), then releases
// the bands and the grid.
void Run::release_grid() {
    if (bands_) {
        bands_->cancel();
        result_.row_bands_read = bands_->bands_read();
        result_.row_band_peak_bytes = bands_->peak_band_bytes();
    }
    evaluator_.reset();
    band_plan_.reset();
    bands_.reset();
    grid_.reset();
}

// Hands the evaluated cells of a batch to the outputs in input order and
// adds them to the sums; false when the run has stopped (the relief grid
// could not be read, an output failed).
bool Run::write_batch(const Batch& batch) {
    for (std::size_t i = 0; i < batch.count; ++i) {
        const PendingCell& cell = batch.cells[i];
        const CellResult& r = cell.result;
        if (cell.out_of_memory) {
            (void)flush_outputs();  // the stop's reason is the message shown
            return stop(message::out_of_memory(cell.boundaries.lon, cell.boundaries.lat));
        }
        if (r.grid_failed) {
            // The cells before the failing one are still written.
            (void)flush_outputs();
            return stop(r.grid_error);
        }
        if (r.not_covered) ++result_.cells_not_covered;
        cell_area_.add(cell.boundaries.lon, cell.boundaries.lat);
        for (int k = 0; k < r.counted_size; ++k) {
            totals_.sum_density += r.counted[static_cast<std::size_t>(k)];
            totals_.density_count += 1;
        }
        if (!r.written) continue;
        hand_to_outputs(cell);
        totals_.sum_volume += r.cell_volume;
        totals_.sum_mass += r.cell_volume * r.cell_density;
        totals_.sum_mass_kg += ResultGrid::mass_of(r.cell_volume, r.cell_density);
        ++result_.cells_written;
    }
    const SinkStatus flushed = flush_outputs();
    if (!flushed.ok()) return stop(flushed.message());
    return true;
}

void Run::hand_to_outputs(const PendingCell& cell) {
    const CellResult& r = cell.result;
    CellValues values;
    values.lon = cell.boundaries.lon;
    values.lat = cell.boundaries.lat;
    values.bot_water = r.bot_water;
    values.density = r.cell_density;
    values.volume = r.cell_volume;
    if (crust_) {
        values.volumes = r.volumes;
        values.areas = r.areas;
        values.densities = cell.densities.density;
    }
    for (CellSink* sink : outputs_) sink->cell(values);
}

// Has every output write what it holds of the batch, the last opened
// first: the volume file's lines before the data file's, so that a volume
// file that fails is the one reported when both do.
SinkStatus Run::flush_outputs() {
    SinkStatus first_failure;
    for (auto sink = outputs_.rbegin(); sink != outputs_.rend(); ++sink) {
        SinkStatus flushed = (*sink)->flush();
        if (first_failure.ok() && !flushed.ok()) first_failure = std::move(flushed);
    }
    return first_failure;
}

// The end of a run that went through its input.  A run that read no cell
// replaces no output.  Otherwise the text files are finished (written,
// closed) and then renamed over the earlier files together, and only then
// are the other outputs ended; a failure of one of them is shown and
// counted, and the run still completes.
void Run::close_run() {
    release_grid();
    source_.close();
    if (result_.cells_read == 0) {
        for (CellSink* sink : outputs_) sink->abandon();
        result_.no_cell_read = true;
        messages_.show(message::no_cells_read);
        return;
    }
    // A grid that covers none of the cells computed nothing: that is no
    // result, whatever the files would say (a projected grid read as
    // degrees, a spacing off by a factor, a grid of another region).
    const std::uint64_t cells_in_region = result_.cells_read - result_.cells_outside_region;
    if (relief_ && !options_.legacy_window && cells_in_region > 0 && result_.cells_not_covered == cells_in_region) {
        for (CellSink* sink : outputs_) sink->abandon();
        messages_.show(message::nothing_covered(settings_.grid_path, grid_area_.text(), cell_area_.text()));
        return;
    }
    RunOutcome outcome;
    outcome.completed = true;
    if (result_.cells_written > 0) outcome.weighted_density = totals_.sum_mass / totals_.sum_volume;
    // km3 from m3: one division of the sum.
    outcome.total_volume_km3 = totals_.sum_volume / 1e9;
    outcome.total_mass_kg = totals_.sum_mass_kg;
    SinkStatus closed;
    std::vector<StagedFile*> files;
    for (TextFileSink* sink : text_outputs_) {
        SinkStatus ended = sink->end(outcome);
        if (closed.ok() && !ended.ok()) closed = std::move(ended);
        if (StagedFile* file = sink->staged()) files.push_back(file);
    }
    if (closed.ok()) closed = commit_together(files);
    if (!closed.ok()) {
        for (CellSink* sink : outputs_) sink->abandon();
        messages_.show(closed.message());
        return;
    }
    for (CellSink* sink : other_outputs_) {
        const SinkStatus ended = sink->end(outcome);
        if (ended.ok()) continue;
        messages_.show(ended.message());
        ++result_.failed_outputs;
    }
    result_.weighted_density = outcome.weighted_density;
    result_.total_volume_km3 = *outcome.total_volume_km3;
    result_.total_mass_kg = *outcome.total_mass_kg;
    if (!crust_ && totals_.density_count != 0) {
        result_.average_density = totals_.sum_density / totals_.density_count;
    }
    result_.completed = true;
    messages_.show(message::calculated);
}

// An early stop releases the grid, drops every output (their temporary
// files go, the earlier files stay as they were) and shows its one message.  Returns false, for the step that stopped.
bool Run::stop(std::string_view text) {
    release_grid();
    source_.close();
    for (CellSink* sink : outputs_) sink->abandon();
    messages_.show(text);
    return false;
}

RunDescription Run::description() const {
    RunDescription run;
    run.density_type = settings_.density_type;
    run.upper_boundary = settings_.upper_boundary;
    if (relief_) run.grid_path = settings_.grid_path;
    run.boundary_path = settings_.boundary_path;
    run.density_path = settings_.density_path;
    run.layers = settings_.layers;
    run.legacy_window = options_.legacy_window;
    run.plain_evaluation = options_.plain_evaluation;
    run.earth_radius = earth_radius_;
    run.history = options_.history;
    run.version = crustdens::version;
    run.lattice = output_lattice_;
    return run;
}

CellContext Run::cell_context() const {
    CellContext context;
    context.earth_radius = earth_radius_;
    context.density_type = settings_.density_type;
    context.upper_boundary = settings_.upper_boundary;
    context.layers = settings_.layers;
    context.lattice = lattice_;
    context.geometry = make_cell_geometry(cell_geometry_kind(options_.plain_evaluation, options_.legacy_window));
    return context;
}

// A cell over the model's own boundaries costs a few microseconds, less than
// handing it to another thread; only relief-grid cells are spread.
unsigned Run::cell_threads() const {
    if (!relief_) return 1;
    if (options_.threads != 0) return std::min(options_.threads, max_threads);
    return std::clamp(usable_cores(), 1u, max_threads);
}

}  // namespace

std::string message::byte_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static constexpr const char* units[] = {" KB", " MB", " GB", " TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
    return std::string(text, end) + units[unit];
}

std::string message::no_room_for_bands(bool memory_limit, std::uint64_t room, std::int64_t rows,
                                       std::uint64_t needed) {
    return std::string(memory_limit ? "The memory limit" : "The available memory") + " leaves " + byte_size(room) +
           " for the relief grid, less than one band of " + std::to_string(rows) + " grid rows needs (" +
           byte_size(needed) + ") - each cell will read its nodes from the grid file on its own";
}

RunResult run_calculation(const RunSettings& settings, ModelSource& source, std::span<CellSink* const> outputs,
                          double& earth_radius, MessageSink& messages, const RunOptions& options) {
    earth_radius = default_earth_radius;
    Run run(settings, source, outputs, earth_radius, messages, options);
    return run.execute();
}

RunResult run_calculation(const RunSettings& settings, double& earth_radius, MessageSink& messages,
                          const RunOptions& options) {
    std::optional<TextFileSource> source;
    if (options.input_lines != nullptr) {
        source.emplace(*options.input_lines, settings.boundary_path, settings.density_path, options.decimal_separator);
    } else {
        source.emplace(settings.boundary_path, settings.density_path, options.decimal_separator);
    }
    TextOutputs text(settings);
    std::vector<CellSink*> outputs = text.sinks();
    outputs.insert(outputs.end(), options.outputs.begin(), options.outputs.end());
    return run_calculation(settings, *source, outputs, earth_radius, messages, options);
}

}  // namespace crustdens
