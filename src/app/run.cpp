#include "app/run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/cell_rules.hpp"
#include "app/output_format.hpp"
#include "app/records.hpp"
#include "app/same_file.hpp"
#include "app/text_files.hpp"
#include "geometry/constants.hpp"
#include "grid/grid_import.hpp"
#include "grid/node_window.hpp"

namespace crustdens {

namespace {

// Cells are read in batches, evaluated on all workers, and written and
// summed strictly in input order, so that files and sums do not depend on
// the number of threads.  While the workers evaluate one batch, the reading
// thread parses the next one and writes the one before.
constexpr std::size_t batch_size = 256;

struct PendingCell {
    TCellBoundaries boundaries;
    TCellDensities densities;
    CellResult result;
};

struct Batch {
    std::vector<PendingCell> cells = std::vector<PendingCell>(batch_size);
    std::size_t count = 0;
    std::uint64_t pairs_end = 0;  // line pairs read when the batch was complete
};

// Evaluates the cells of a batch on a fixed set of worker threads that live
// as long as the evaluator; each worker has its own node window.  start()
// hands a batch to the workers and returns at once; finish() lends the
// calling thread to the batch and returns when every cell is done.
class CellEvaluator {
public:
    CellEvaluator(const CellContext& context, const TGridImport* grid, unsigned threads) : threads_(threads) {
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
            next_ = count_;
            stopping_ = true;
            ++generation_;
        }
        start_.notify_all();
        // The jthreads join here.
    }

    void start(Batch& batch) {
        std::lock_guard lock(mutex_);
        cells_ = &batch.cells;
        count_ = batch.count;
        next_ = 0;
        if (threads_ > 1 && batch.count > 1 && !pool_started_) start_pool();
        shared_ = threads_ > 1 && batch.count > 1;
        if (!shared_) return;
        busy_ = threads_ - 1;
        ++generation_;
        start_.notify_all();
    }

    void finish() {
        work(0);
        if (!shared_) return;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
    }

private:
    static void evaluate_one(const CellContext& context, PendingCell& cell) {
        cell.result = process_cell(context, cell.boundaries, cell.densities);
    }

    // Starts the workers on first need.  When the system gives fewer threads
    // than asked, the run goes on with those it got.  Called with the mutex
    // held: the new workers wait for it before they look at the generation.
    void start_pool() {
        pool_started_ = true;
        try {
            for (unsigned id = 1; id < threads_; ++id) pool_.emplace_back([this, id] { worker(id); });
        } catch (const std::system_error&) {
            threads_ = static_cast<unsigned>(pool_.size()) + 1;
        }
    }

    void work(unsigned id) {
        for (std::size_t i = next_++; i < count_; i = next_++) evaluate_one(contexts_[id], (*cells_)[i]);
    }

    void worker(unsigned id) {
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (stopping_) return;
            lock.unlock();
            work(id);
            lock.lock();
            if (--busy_ == 0) done_.notify_one();
        }
    }

    unsigned threads_;
    std::vector<CellContext> contexts_;
    std::vector<std::unique_ptr<NodeWindow>> windows_;

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    bool shared_ = false;
    bool pool_started_ = false;
    unsigned busy_ = 0;
    std::vector<PendingCell>* cells_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::vector<std::jthread> pool_;  // last member: joined first
};

// True for the centre of a 1-degree cell of the model: whole degrees + 0.5,
// latitude within +-89.5, longitude from -179.5 to 359.5 (either
// convention of the longitude).
bool on_model_lattice(double lon, double lat) {
    return lon - std::floor(lon) == 0.5 && lat - std::floor(lat) == 0.5 && lat > -90 && lat < 90 &&
           lon > -180 && lon < 360;
}

// Everything a run opens; closed in the run's order on every path.
struct OpenFiles {
    LineReader boundaries;
    LineReader densities;
    OutputFile data;
    OutputFile volume;

    void close_all() {
        boundaries.close();
        densities.close();
        data.close();
        volume.close();
    }
};

}  // namespace

RunResult run_calculation(const RunSettings& settings, double& earth_radius, MessageSink& messages,
                          const RunOptions& options) {
    RunResult outcome;
    earth_radius = default_earth_radius;

    if (settings.boundary_path.empty() || settings.density_path.empty() || settings.output_path.empty()) {
        messages.show(message::paths_required);
        return outcome;
    }
    const bool relief = settings.upper_boundary == UpperBoundary::relief_grid;
    const bool crust = settings.density_type == DensityType::crust;
    if (relief && settings.grid_path.empty()) {
        messages.show(message::grid_required);
        return outcome;
    }

    // Opening an output empties it: no output may name an input or the
    // other output.  Files the run does not open are not compared.
    std::vector<RoleAndPath> inputs{{"boundary file", settings.boundary_path},
                                    {"density file", settings.density_path}};
    if (relief) inputs.push_back({"relief grid file", settings.grid_path});
    std::vector<RoleAndPath> outputs{{"output data file", settings.output_path}};
    if (crust) outputs.push_back({"volume output data file", settings.volume_path});
    if (const auto conflict = same_file_conflict(inputs, outputs)) {
        messages.show(*conflict);
        return outcome;
    }

    // The relief grid lives from here to the end of the run or its early
    // stop; it is released when `grid` goes out of scope.
    std::unique_ptr<TGridImport> grid;
    if (relief) {
        if (options.progress != nullptr) options.progress->grid_loading(settings.grid_path);
        grid = std::make_unique<TGridImport>();
        LoadOptions load;
        // Text grid headers use the same decimal separator as the inputs.
        load.header_decimal_separator = options.decimal_separator;
        // The run reads only the geometry and the node values.
        load.node_statistics = false;
        load.load_threads = std::min(options.threads, max_threads);
        // The load's notices (a grid left on disk, a refusal and its
        // reason) come first.
        if (!grid->load(settings.grid_path, load).show(messages)) {
            messages.show(grid_message::not_loaded(settings.grid_path));
            return outcome;
        }
    }

    OpenFiles files;
    std::optional<CellEvaluator> evaluator;
    // An early stop releases the grid, closes whatever is open (the outputs
    // keep what was written) and shows its one message.
    auto stop = [&](std::string_view text) {
        evaluator.reset();
        grid.reset();
        files.close_all();
        messages.show(text);
        return outcome;
    };
    if (!files.data.open(settings.output_path)) return stop(message::cannot_open_data);
    std::string text;
    if (crust) {
        if (!files.volume.open(settings.volume_path)) return stop(message::cannot_open_volume);
        append_volume_header(text);
        files.volume.write(text);
        text.clear();
    }
    append_data_header(text);
    files.data.write(text);
    text.clear();

    if (options.input_lines != nullptr) {
        files.boundaries.open_text(options.input_lines->boundaries);
        files.densities.open_text(options.input_lines->densities);
    } else {
        if (!files.boundaries.open(settings.boundary_path)) return stop(std::string(files.boundaries.error()));
        if (!files.densities.open(settings.density_path)) return stop(std::string(files.densities.error()));
    }

    double sum_volume = 0;
    double sum_mass = 0;
    double sum_density = 0;
    double density_count = 0;

    // A cell over the model's own boundaries costs a few microseconds, less
    // than handing it to another thread; only relief-grid cells are spread.
    const unsigned threads = !relief ? 1u
                             : options.threads != 0 ? std::min(options.threads, max_threads)
                                                    : std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
    CellContext context;
    context.earth_radius = earth_radius;
    context.density_type = settings.density_type;
    context.upper_boundary = settings.upper_boundary;
    context.layers = settings.layers;
    context.plain_evaluation = options.plain_evaluation;
    context.window_rule = options.legacy_window ? CellWindowRule::legacy : CellWindowRule::whole_cell;
    evaluator.emplace(context, grid.get(), threads);

    const std::uint64_t lines_total = options.progress == nullptr  ? 0
                                      : options.input_lines != nullptr ? count_text_lines(options.input_lines->boundaries)
                                                                       : count_lines(settings.boundary_path);
    std::string boundary_line;
    std::string density_line;
    std::string volume_text;
    bool mismatch = false;

    // Reads line pairs into `batch` until it is full, the boundary file
    // ends or two lines name different cells.
    auto read_batch = [&](Batch& batch) {
        batch.count = 0;
        while (batch.count < batch.cells.size() && !mismatch && !files.boundaries.at_end()) {
            files.boundaries.read_line(boundary_line);
            files.densities.read_line(density_line);
            ++outcome.pairs_read;
            PendingCell& cell = batch.cells[batch.count];
            normalise_line(boundary_line, options.decimal_separator);
            bool long_boundary = false;
            bool long_density = false;
            if (!parse_boundary_line(boundary_line, cell.boundaries, options.decimal_separator, &long_boundary)) {
                ++outcome.pairs_skipped;
                continue;
            }
            normalise_line(density_line, options.decimal_separator);
            if (!parse_density_line(density_line, cell.densities, options.decimal_separator, &long_density)) {
                ++outcome.pairs_skipped;
                continue;
            }
            if (cell.boundaries.lon != cell.densities.lon || cell.boundaries.lat != cell.densities.lat) {
                mismatch = true;
                outcome.mismatch = CellMismatch{outcome.pairs_read, cell.boundaries.lon, cell.boundaries.lat,
                                                cell.densities.lon, cell.densities.lat};
                break;
            }
            ++outcome.cells_read;
            if (!on_model_lattice(cell.boundaries.lon, cell.boundaries.lat)) {
                outcome.off_lattice_cells.add(outcome.pairs_read);
            }
            if (long_boundary) outcome.long_boundary_lines.add(outcome.pairs_read);
            if (long_density) outcome.long_density_lines.add(outcome.pairs_read);
            ++batch.count;
        }
        batch.pairs_end = outcome.pairs_read;
    };

    // Writes the evaluated cells of a batch in input order; false when the
    // run has to stop (grid unreadable, an output file failed).
    auto write_batch = [&](const Batch& batch) -> bool {
        text.clear();
        volume_text.clear();
        for (std::size_t i = 0; i < batch.count; ++i) {
            const PendingCell& cell = batch.cells[i];
            const CellResult& r = cell.result;
            if (r.grid_failed) {
                // Cells before the failing one are still written.
                files.data.write(text);
                if (crust) files.volume.write(volume_text);
                stop(r.grid_error);
                return false;
            }
            if (r.not_covered) ++outcome.cells_not_covered;
            for (int k = 0; k < r.counted_size; ++k) {
                sum_density += r.counted[static_cast<std::size_t>(k)];
                density_count += 1;
            }
            if (!r.written) continue;
            if (crust) {
                append_volume_line(volume_text, cell.boundaries.lon, cell.boundaries.lat, r.volumes, r.areas);
            }
            append_data_line(text, cell.boundaries.lon, cell.boundaries.lat, r.bot_water, r.cell_density);
            sum_volume += r.cell_volume;
            sum_mass += r.cell_volume * r.cell_density;
            ++outcome.cells_written;
        }
        if (crust) files.volume.write(volume_text);
        files.data.write(text);
        const bool volume_ok = !crust || files.volume.good();
        if (!files.data.good() || !volume_ok) {
            stop(!volume_ok ? message::cannot_write_volume : message::cannot_write_data);
            return false;
        }
        return true;
    };

    // Two batches in turn: while the workers evaluate `current`, this
    // thread reads `next`; then it helps with `current`, hands `next` to the
    // workers and writes `current` while they work.
    Batch batches[2];
    Batch* current = &batches[0];
    Batch* next = &batches[1];
    read_batch(*current);
    evaluator->start(*current);
    while (current->count > 0) {
        read_batch(*next);
        evaluator->finish();
        evaluator->start(*next);
        if (!write_batch(*current)) return outcome;
        if (next->count > 0 && options.progress != nullptr &&
            !options.progress->cells(current->pairs_end, lines_total)) {
            return stop(message::cancelled);
        }
        std::swap(current, next);
    }
    evaluator->finish();
    if (mismatch) return stop(message::different_cells);
    for (LineReader* reader : {&files.boundaries, &files.densities}) {
        if (reader->failed()) return stop(std::string(reader->error()));
    }
    if (options.progress != nullptr) options.progress->cells(outcome.pairs_read, lines_total);

    // The outputs are complete only when they are closed without error.
    evaluator.reset();
    grid.reset();
    files.boundaries.close();
    files.densities.close();
    const bool data_ok = files.data.close();
    const bool volume_ok = files.volume.close();
    if (!data_ok || !volume_ok) {
        messages.show(!data_ok ? message::cannot_write_data : message::cannot_write_volume);
        return outcome;
    }
    if (outcome.cells_written > 0) outcome.weighted_density = sum_mass / sum_volume;
    if (!crust && density_count != 0) outcome.average_density = sum_density / density_count;
    outcome.completed = true;
    messages.show(message::calculated);
    return outcome;
}

}  // namespace crustdens
