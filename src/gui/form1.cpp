#include "gui/form1.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/crust1_source.hpp"
#include "app/model_source.hpp"
#include "app/names.hpp"
#include "app/text_outputs.hpp"
#include "grid/grid_registry.hpp"
#include "app/number_format.hpp"
#include "common/message_sink.hpp"
#include "gui/map_window.hpp"

namespace crustdens::gui {

namespace {

// Converts to the 8-bit encoding that Qt uses for file names on the platform.
std::string to_path(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The separators that end a folder name on this platform.
std::string path_separators() {
    std::string separators(1, QDir::separator().toLatin1());
    // On Windows this gives backslash, slash and colon, so that a drive prefix as in C:data.dat
    // counts as a folder too. Elsewhere it is the slash alone, because the other two may be part
    // of a file name.
    if (separators != "/") separators += "/:";
    return separators;
}

}  // namespace

void show_message_box(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    // Blocks input to all windows of the program, open map windows included, until exec() returns.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      presenter_(show_message_box),
      chooser_([](QFileDialog& dialog) -> QString {
          if (dialog.exec() != QDialog::Accepted) return {};
          const QStringList files = dialog.selectedFiles();
          return files.isEmpty() ? QString() : files.front();
      }),
      exit_([] { QCoreApplication::exit(0); }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(
        QStringLiteral("Crust 1 - densities (calculation volume weighted topo and crust density)"));
    setFont(window_font());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(741, 585);
    create_controls();
    fit_captions();

    // Item 0 of both groups is selected before the handlers are connected:
    // at start-up the ice and water boxes stay enabled although the relief
    // grid is the upper boundary, until rg2Click runs for the first time.
    rg1->set_item_index(0);
    rg2->set_item_index(0);
    for (int i = 0; i < 2; ++i) {
        rg1->item(i)->setObjectName(QStringLiteral("rg1_item%1").arg(i));
        rg2->item(i)->setObjectName(QStringLiteral("rg2_item%1").arg(i));
    }
    set_keyboard_order();

    connect(btn_bnd, &QPushButton::clicked, this, &TForm1::btn_bndClick);
    connect(btn_dens, &QPushButton::clicked, this, &TForm1::btn_densClick);
    connect(btn_etopo, &QPushButton::clicked, this, &TForm1::btn_etopoClick);
    connect(rg1, &TRadioGroup::picked, this, &TForm1::rg1Click);
    connect(rg2, &TRadioGroup::picked, this, &TForm1::rg2Click);
    connect(chb_builtin, &QCheckBox::toggled, this, &TForm1::chb_builtinClick);
    connect(chb_model, &QCheckBox::toggled, this, &TForm1::chb_modelClick);
    connect(btn_model, &QPushButton::clicked, this, &TForm1::btn_modelClick);
    connect(txt_model, &QLineEdit::textEdited, this, [this] {
        rg1Click();
        derive_volume_name();
    });
    connect(btn_exit, &QPushButton::clicked, this, &TForm1::btn_exitClick);
    connect(btn_calc, &QPushButton::clicked, this, &TForm1::btn_calcClick);
    // A path typed by hand derives the output names as a chosen one does.
    connect(txt_bnd, &QLineEdit::textEdited, this, &TForm1::rg1Click);
    connect(txt_dens, &QLineEdit::textEdited, this, &TForm1::derive_volume_name);
    controller_ = new RunController(this, [this](const QString& text) { show_message(text); });
    connect(controller_, &RunController::progress_shown, this, &TForm1::progress_shown);

    // Centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// The controls in the designer's declaration order.
void TForm1::create_controls() {
    Label1 = make_label(this, "Label1",
                        QStringLiteral("Input boundaries   ( LON[deg],  LAT[deg], Top_Water, Bot_Water,  "
                                       "Ice, Up_sed,  Mid_sed, Low_sed, Up_crust, Mid_crust, "
                                       "Moho_depth, UnderMoho)"),
                        QRect(8, 14, 720, 13));
    Label2 = make_label(this, "Label2",
                        QStringLiteral("Input densities   ( LON[deg], LAT[deg], Water, Ice, Up_sed, "
                                       "Mid_sed, Low_sed, Up_crust, Mid_crust, Low_crust, "
                                       "Under_Moho) "),
                        QRect(9, 57, 615, 13));
    Label20 = make_label(this, "Label20", QStringLiteral("Output data file "), QRect(5, 463, 79, 13));
    txt_bnd = make_edit(this, "txt_bnd", QRect(177, 33, 496, 21));
    txt_dens = make_edit(this, "txt_dens", QRect(178, 78, 496, 21));
    txt_out = make_edit(this, "txt_out", QRect(174, 461, 496, 21));
    btn_exit = make_button(this, "btn_exit", QStringLiteral("E&xit"), QRect(630, 552, 75, 25));
    btn_calc = make_button(this, "btn_calc", QStringLiteral("&Calc"), QRect(549, 552, 75, 25));
    btn_bnd = make_button(this, "btn_bnd", QStringLiteral("..."), QRect(679, 33, 25, 21));
    btn_dens = make_button(this, "btn_dens", QStringLiteral("..."), QRect(680, 78, 25, 21));
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    chb_ice = make_layer_box(this, layer::ice, QRect(177, 279, 112, 17));
    chb_water = make_layer_box(this, layer::water, QRect(352, 279, 129, 17));
    rg1 = new TRadioGroup(QStringLiteral("Density type"),
                          {QStringLiteral("Topo density"), QStringLiteral("Crust density")}, this);
    rg1->setObjectName(QStringLiteral("rg1"));
    rg1->setGeometry(176, 110, 497, 48);
    Label3 = make_label(this, "Label3", QStringLiteral("Volume weighted density [g.cm-3]"),
                        QRect(173, 499, 163, 13));
    txt_density = make_edit(this, "txt_density", QRect(413, 496, 177, 21));
    Label4 = make_label(this, "Label4", QStringLiteral("Upper boundary (ETOPO1 grid)"),
                        QRect(7, 182, 150, 13));
    txt_etopo = make_edit(this, "txt_etopo", QRect(175, 179, 496, 21));
    btn_etopo = make_button(this, "btn_etopo", QStringLiteral("..."), QRect(677, 179, 25, 21));
    rg2 = new TRadioGroup(QStringLiteral("Upper boundary"),
                          {QStringLiteral("Etopo1 grid (bed or ice)"),
                           QStringLiteral("Bottom water (CRUST1)")},
                          this);
    rg2->setObjectName(QStringLiteral("rg2"));
    rg2->setGeometry(174, 214, 497, 49);
    Label5 = make_label(this, "Label5", QStringLiteral("Average (no weighted) density [g.cm-3]"),
                        QRect(173, 536, 193, 13));
    txt_average = make_edit(this, "txt_average", QRect(413, 523, 177, 21));
    chb_upsed = make_layer_box(this, layer::upsed, QRect(177, 310, 112, 17));
    chb_midsed = make_layer_box(this, layer::midsed, QRect(352, 310, 129, 17));
    chb_lowsed = make_layer_box(this, layer::lowsed, QRect(528, 310, 129, 17));
    chb_upcrust = make_layer_box(this, layer::upcrust, QRect(177, 342, 112, 17));
    chb_midcrust = make_layer_box(this, layer::midcrust, QRect(352, 342, 129, 17));
    chb_lowcrust = make_layer_box(this, layer::lowcrust, QRect(528, 342, 129, 17));
    chb_undermoho = make_layer_box(this, layer::undermoho, QRect(178, 374, 161, 17));
    Label6 = make_label(this, "Label6", QStringLiteral("Output volume data file "),
                        QRect(5, 431, 116, 13));
    txt_volume = make_edit(this, "txt_volume", QRect(173, 434, 496, 21));
    chb_builtin = make_check_box(this, "chb_builtin", QStringLiteral("CRUST1.0 (built in)"), QRect(8, 80, 160, 17));
    // The region, right of the UNDER_MOHO box: the row below holds the model file.
    lbl_region = make_label(this, "lbl_region", QStringLiteral("Region W, E, S, N [deg]"), QRect(352, 377, 118, 13));
    const char* const region_names[] = {"txt_region_w", "txt_region_e", "txt_region_s", "txt_region_n"};
    const char* const region_tips[] = {"West edge", "East edge", "South edge", "North edge"};
    for (std::size_t i = 0; i < txt_region.size(); ++i) {
        txt_region[i] = make_edit(this, region_names[i], QRect(474 + 64 * static_cast<int>(i), 372, 58, 21));
        txt_region[i]->setToolTip(QString::fromLatin1(region_tips[i]) +
                                  QStringLiteral(" of the region in degrees, with a point (all four empty: the "
                                                 "whole model); cells with W <= lon < E and S <= lat < N"));
    }
    lbl_total_volume = make_label(this, "lbl_total_volume", QStringLiteral("Total volume [km3]"), QRect(5, 558, 92, 13));
    txt_total_volume = make_edit(this, "txt_total_volume", QRect(100, 555, 150, 21));
    lbl_total_mass = make_label(this, "lbl_total_mass", QStringLiteral("Total mass [kg]"), QRect(260, 558, 76, 13));
    txt_total_mass = make_edit(this, "txt_total_mass", QRect(340, 555, 150, 21));
    const QString counted = QStringLiteral(" of what the run counted: the selected layers of a crust density, the "
                                           "masses above sea level of a topo density");
    txt_total_volume->setToolTip(QStringLiteral("Volume") + counted);
    txt_total_mass->setToolTip(QStringLiteral("Mass") + counted);
    // The model file, between the layer boxes and the output files; its
    // box and button rest until it is chosen.
    chb_model = make_check_box(this, "chb_model", QStringLiteral("Model file (netCDF)"), QRect(8, 402, 160, 17));
    txt_model = make_edit(this, "txt_model", QRect(177, 400, 496, 21));
    btn_model = make_button(this, "btn_model", QStringLiteral("..."), QRect(679, 400, 25, 21));
    txt_model->setEnabled(false);
    btn_model->setEnabled(false);
}

// The designed widths of labels and check boxes are those of their captions
// in the designed font.  A stand-in font may set a caption a few pixels
// wider; the control then grows to the right instead of cutting its caption.
void TForm1::fit_captions() {
    // Direct children only: OpenDialog1 is a child as well, and labels or check boxes inside it
    // must keep the dialog's own layout.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(control) == nullptr && qobject_cast<QCheckBox*>(control) == nullptr) {
            continue;
        }
        // Controls grow but never shrink: a box 112 wide stays so for a needed width of 105 and
        // becomes 118 for 118. A TCheckBox draws its box at the right edge, so the box moves
        // along.
        const int needed = control->sizeHint().width();
        if (needed > control->width()) control->resize(needed, control->height());
    }
}

// Keyboard order.  A radio group takes the focus on its selected item.
void TForm1::set_keyboard_order() {
    const QList<QWidget*> tab_order = {
        txt_bnd,     txt_dens,       txt_out,       btn_exit,       btn_calc,      btn_bnd,
        btn_dens,    chb_ice,        chb_water,     rg1->item(0),   rg1->item(1),  txt_density,
        txt_etopo,   btn_etopo,      rg2->item(0),  rg2->item(1),   txt_average,   chb_upsed,
        chb_midsed,  chb_lowsed,     chb_upcrust,   chb_midcrust,   chb_lowcrust,  chb_undermoho,
        txt_volume,  chb_builtin,    chb_model,     txt_model,      btn_model,     txt_region[0],
        txt_region[1], txt_region[2], txt_region[3], txt_total_volume, txt_total_mass};
    for (qsizetype i = 1; i < tab_order.size(); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);
}

TForm1::~TForm1() = default;

// Takes effect from the next message on; map windows already open keep the copy they were given.
void TForm1::set_message_presenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
void TForm1::set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }
void TForm1::set_application_exit(std::function<void()> exit) { exit_ = std::move(exit); }
void TForm1::set_progress_delay_ms(int ms) { controller_->set_progress_delay_ms(ms); }

bool TForm1::run_in_progress() const { return controller_->running(); }

// The result has to fit in one char. A decimal comma is returned as it is, while a longer or
// non-ASCII separator, such as the Arabic U+066B, gives the point.
char TForm1::decimal_separator() {
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point.front().unicode() < 0x80) return point.front().toLatin1();
    return '.';
}

// The order must be that of the layer:: indices, not that of creation: water comes before ice
// here, although chb_ice is made first. settings() pairs entry k with layers[k].
std::array<const QCheckBox*, layer_count> TForm1::layer_boxes() const {
    return {chb_water,   chb_ice,      chb_upsed,    chb_midsed,   chb_lowsed,
            chb_upcrust, chb_midcrust, chb_lowcrust, chb_undermoho};
}

RunSettings TForm1::settings() const {
    RunSettings s;
    s.boundary_path = to_path(txt_bnd->text());
    s.density_path = to_path(txt_dens->text());
    s.output_path = to_path(txt_out->text());
    s.volume_path = to_path(txt_volume->text());
    s.grid_path = to_path(txt_etopo->text());
    s.density_type = rg1->item_index() == 0 ? DensityType::topo : DensityType::crust;
    s.upper_boundary =
        rg2->item_index() == 0 ? UpperBoundary::relief_grid : UpperBoundary::bottom_water;
    const std::array<const QCheckBox*, layer_count> boxes = layer_boxes();
    for (std::size_t k = 0; k < layer_count; ++k) s.layers[k] = boxes[k]->isChecked();
    // The model file holds both the boundaries and the densities.
    if (chb_model->isChecked()) s.boundary_path = s.density_path = to_path(txt_model->text());
    return s;
}

void TForm1::show_message(const QString& text) {
    // While a modal dialog is open, such as the one showing progress, it becomes the parent, so
    // that the message appears above it and can be acknowledged.
    QWidget* parent = QApplication::activeModalWidget();
    presenter_(parent != nullptr ? parent : this, text);
}

// The steps the three file choosers share on the window's file dialog.
bool TForm1::choose_file(const QString& title, const QStringList& filters, const QString& suffix,
                         QLineEdit* target) {
    // Every chooser opens with an empty file name.  Qt's dialog keeps the
    // name and the selection of its last use (selectFile() ignores an empty
    // name), so the dialog is made anew each time; a new one opens in the
    // folder Qt remembers from the last one.
    QFileDialog* fresh = new QFileDialog(this);
    fresh->setObjectName(QStringLiteral("OpenDialog1"));
    // The window would otherwise keep every dialog used so far until it is destroyed itself.
    delete OpenDialog1;
    OpenDialog1 = fresh;
    QFileDialog& dialog = *OpenDialog1;
    // Only existing files in existing folders can be chosen; the dialog never
    // changes the process's current folder and has no read-only box.
    dialog.setOptions(QFileDialog::Options());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowTitle(title);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffix);
    const QString path = chooser_(dialog);
    // On cancel the target keeps its text, and false tells the caller not to derive any names from
    // it.
    if (path.isEmpty()) return false;
    // Qt returns paths with slashes; the box shows them in the platform's form, and the names
    // derived from it are split with path_separators().
    target->setText(QDir::toNativeSeparators(path));
    return true;
}

void TForm1::btn_bndClick() {
    if (!choose_file(QStringLiteral("Open input boundaries (LON, LAT, bnd, ...)"),
                     {QStringLiteral("Data (*.dat)")}, QStringLiteral("dat"), txt_bnd)) {
        return;
    }
    // The output name depends on the boundary path, so it is derived again here; a name typed into
    // txt_out is overwritten.
    rg1Click();
}

void TForm1::btn_densClick() {
    if (!choose_file(QStringLiteral("Open input densities (LON, LAT, bnd, ...)"),
                     {QStringLiteral("Data (*.dat)")}, QStringLiteral("dat"), txt_dens)) {
        return;
    }
    derive_volume_name();
}

void TForm1::derive_volume_name() {
    const std::string name = chb_builtin->isChecked()
                                 ? builtin_volume_name()
                                 : volume_data_name(
                                       (chb_model->isChecked() ? txt_model : txt_dens)->text().toStdString(),
                                       QDir::separator().toLatin1(), path_separators());
    txt_volume->setText(QString::fromStdString(name));
}

void TForm1::btn_etopoClick() {
    // The grids are recognised by their content; the filters list the
    // usual extensions of the grid formats, and every file.
    QStringList filters;
    // Each grid format gives one filter, its label followed by its patterns in parentheses, the
    // form in which Qt finds the patterns.
    for (const GridFileType& type : grid_file_types())
        filters << QString::fromUtf8(type.label.data(), static_cast<qsizetype>(type.label.size())) + " (" +
                       QString::fromUtf8(type.patterns.data(), static_cast<qsizetype>(type.patterns.size())) + ")";
    filters << QStringLiteral("All files (*)");
    // The result is not needed, as no other box is derived from the grid's path.
    choose_file(QStringLiteral("Open upper boundary (Etopo1 grid)"), filters, QStringLiteral("grd"), txt_etopo);
}

void TForm1::rg1Click() {
    const DensityType type = rg1->item_index() == 0 ? DensityType::topo : DensityType::crust;
    const std::string name = chb_builtin->isChecked()
                                 ? builtin_output_data_name(type)
                                 : output_data_name(
                                       (chb_model->isChecked() ? txt_model : txt_bnd)->text().toStdString(), type,
                                       path_separators());
    txt_out->setText(QString::fromStdString(name));
}

// The built-in model replaces the two input files: their boxes rest, and
// the outputs are named as the command line names them for the model (in
// the current folder).  Unchecked, the names follow the boxes again.
void TForm1::chb_builtinClick() {
    if (chb_builtin->isChecked() && chb_model->isChecked()) chb_model->setChecked(false);
    const bool files = !chb_builtin->isChecked() && !chb_model->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(txt_bnd), static_cast<QWidget*>(txt_dens),
                             static_cast<QWidget*>(btn_bnd), static_cast<QWidget*>(btn_dens)}) {
        control->setEnabled(files);
    }
    rg1Click();
    derive_volume_name();
}

// The model file replaces the two input files and the built-in model, as
// the built-in model does; the outputs are named after it.
void TForm1::chb_modelClick() {
    const bool model = chb_model->isChecked();
    if (model && chb_builtin->isChecked()) chb_builtin->setChecked(false);
    txt_model->setEnabled(model);
    btn_model->setEnabled(model);
    const bool files = !model && !chb_builtin->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(txt_bnd), static_cast<QWidget*>(txt_dens),
                             static_cast<QWidget*>(btn_bnd), static_cast<QWidget*>(btn_dens)}) {
        control->setEnabled(files);
    }
    rg1Click();
    derive_volume_name();
}

void TForm1::btn_modelClick() {
    if (!choose_file(QStringLiteral("Open model file (netCDF)"),
                     {QStringLiteral("netCDF (*.nc *.nc4 *.cdf)"), QStringLiteral("All files (*)")},
                     QStringLiteral("nc"), txt_model)) {
        return;
    }
    rg1Click();
    derive_volume_name();
}

void TForm1::rg2Click() {
    if (rg2->item_index() == 0) {
        // Disabling alone would not be enough: settings() reads the ticks of disabled boxes too,
        // so they are cleared first.
        chb_ice->setChecked(false);
        chb_ice->setEnabled(false);
        chb_water->setChecked(false);
        chb_water->setEnabled(false);
    } else {
        // Only makes the boxes usable again. A tick cleared by choosing the relief grid does not
        // come back and has to be set anew.
        chb_ice->setEnabled(true);
        chb_water->setEnabled(true);
    }
}

// Takes the same way as the close button of the title bar; exit_ is kept for a run that asks for
// termination.
void TForm1::btn_exitClick() { close(); }

void TForm1::btn_calcClick() {
    if (controller_->running()) return;
    const RunSettings run_settings = settings();
    const char separator = decimal_separator();
    const bool builtin = chb_builtin->isChecked();
    const bool model = chb_model->isChecked();
    RunOptions options;
    // The built-in model's numbers have a decimal point; as on the command
    // line, a text relief grid's header is then read with one too.  So are a
    // model file's (it holds numbers, not text).
    options.decimal_separator = builtin || model ? '.' : separator;
    // The boxes show only what this run finds: empty after a failure.
    txt_density->clear();
    txt_average->clear();
    txt_total_volume->clear();
    txt_total_mass->clear();
    if (!read_region(options.region)) return;
    SourceRequest request;
    request.boundary_path = run_settings.boundary_path;
    request.density_path = run_settings.density_path;
    request.decimal_separator = separator;
    if (model) {
        if (run_settings.boundary_path.empty()) {
            show_message(QString::fromLatin1(message::paths_required));
            return;
        }
        request.model_path = run_settings.boundary_path;
    }
    const SourceMade source = make_source(builtin ? "crust1" : model ? "netcdf" : "files", request);
    if (!source.source) {
        show_message(QString::fromStdString(source.error));
        return;
    }
    // The data and volume files, then the map's cells.
    TextOutputs text_outputs(run_settings);
    std::vector<CellSink*> outputs = text_outputs.sinks();
    outputs.push_back(&map_cells_);
    const RunController::Outcome run = controller_->run(run_settings, *source.source, outputs, options, earth_radius);

    if (run.failure) {
        try {
            std::rethrow_exception(run.failure);
        } catch (const std::exception& e) {
            show_message(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            show_message(QString());
        }
        return;
    }
    if (run.terminate_requested) {
        exit_();
        return;
    }
    if (run.result.completed) show_results(run.result, run_settings.density_type, separator);
    if (run.closing_message) show_message(QString::fromLatin1(message::calculated));
    if (run.result.completed) open_map_window();
}

// The map of the run that just completed, if it wrote cells.  The window
// belongs to this one (it closes with it) but never blocks it, and is
// deleted when the user closes it; it asks for files and shows its messages
// as this window does.
void TForm1::open_map_window() {
    const std::optional<ResultGrid>& grid = map_cells_.grid();
    if (!grid || grid->written_count() == 0) return;
    // The window takes its grid by value and so gets a copy; the next run can refill map_cells_
    // while older maps stay open and unchanged.
    auto* window = new MapWindow(*grid, map_cells_.description(), map_cells_.outcome(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Hands over copies of the functions in use now, replacing the map window's own defaults.
    window->set_file_chooser(chooser_);
    window->set_message_presenter(presenter_);
    window->show();
}

bool TForm1::read_region(std::optional<Region>& region) {
    region.reset();
    QStringList parts;
    for (const QLineEdit* field : txt_region) {
        if (!field->text().trimmed().isEmpty()) parts << field->text().trimmed();
    }
    if (parts.isEmpty()) return true;
    if (parts.size() != static_cast<qsizetype>(txt_region.size())) {
        show_message(QStringLiteral("Region: give all four of W, E, S and N, or leave all four empty for the "
                                    "whole model"));
        return false;
    }
    const Result<Region> parsed = parse_region(parts.join(QLatin1Char('/')).toStdString());
    if (!parsed.ok()) {
        show_message(QStringLiteral("Region: ") + QString::fromStdString(parsed.error()));
        return false;
    }
    region = parsed.value();
    return true;
}

// The two result boxes; the average only for the topo density.
void TForm1::show_results(const RunResult& result, DensityType type, char separator) {
    auto text = [separator](const std::optional<double>& value) {
        return value ? QString::fromStdString(format_general(*value, separator))
                     : QString::fromLatin1(message::no_cell_written);
    };
    txt_density->setText(text(result.weighted_density));
    if (type == DensityType::topo) txt_average->setText(text(result.average_density));
    txt_total_volume->setText(text(result.total_volume_km3));
    txt_total_mass->setText(text(result.total_mass_kg));
}

}  // namespace crustdens::gui
