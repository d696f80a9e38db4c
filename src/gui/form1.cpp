#include "gui/form1.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/names.hpp"
#include "grid/grid_registry.hpp"
#include "app/number_format.hpp"
#include "app/run.hpp"
#include "common/message_sink.hpp"

namespace crustdens::gui {

namespace {

// The designed font is Tahoma at 8 points, 11 pixels high at 96 dpi.  The
// geometry is in pixels, so the font is given in pixels too.  Where Tahoma is
// missing, faces of nearly the same widths stand in for it: at 11 pixels
// Liberation Sans (and Arimo, of the same metrics) sets the captions within
// a few pixels of the designed widths; DejaVu Sans Condensed is close too.
QFont window_font() {
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("DejaVu Sans")});
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QLabel* make_label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit* make_edit(QWidget* parent, const char* name, QRect geometry) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    return edit;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

// A check box with its caption to the left of the box.
QCheckBox* make_check(QWidget* parent, const char* name, const QString& text, QRect geometry,
                      bool checked) {
    auto* check = new TCheckBox(text, parent);
    check->setObjectName(QString::fromLatin1(name));
    check->setGeometry(geometry);
    check->setChecked(checked);
    return check;
}

std::string to_path(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The separators that end a folder name on this platform.
std::string path_separators() {
    std::string separators(1, QDir::separator().toLatin1());
    if (separators != "/") separators += "/:";
    return separators;
}

// The progress of a run: a text, a bar and Cancel, in a modal dialog.  It
// appears only when the window shows it and never by a timer of its own (a
// QProgressDialog shows itself about four seconds after it was made, even
// over a message box, and then blocks the box), so it cannot come up over a
// message box of the run.  Cancel, Escape and the
// close button only ask the run to stop (it does so at its next check) and
// say so; the dialog stays until the window hides it.
class RunProgressDialog : public QDialog {
public:
    RunProgressDialog(QWidget* parent, std::function<void()> cancel)
        : QDialog(parent), cancel_(std::move(cancel)) {
        setObjectName(QStringLiteral("RunProgressDialog"));
        setWindowTitle(QStringLiteral("Calculation"));
        setWindowModality(Qt::ApplicationModal);
        setMinimumWidth(420);
        label_ = new QLabel(this);
        bar_ = new QProgressBar(this);
        auto* button = new QPushButton(QStringLiteral("Cancel"), this);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, this, [this] { request_cancel(); });
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label_);
        layout->addWidget(bar_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(button);
        layout->addLayout(buttons);
    }

    void setLabelText(const QString& text) { label_->setText(text); }
    // A range of 0 to 0 shows a busy bar.
    void setRange(int minimum, int maximum) { bar_->setRange(minimum, maximum); }
    void setValue(int value) { bar_->setValue(value); }

    void reject() override { request_cancel(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        request_cancel();
        event->ignore();
    }

private:
    void request_cancel() {
        label_->setText(QStringLiteral("Cancelling ..."));
        cancel_();
    }

    std::function<void()> cancel_;
    QLabel* label_;
    QProgressBar* bar_;
};

// What the worker tells the window about its progress.  The window polls it.
struct SharedProgress {
    enum Phase { starting = 0, loading_grid = 1, reading_cells = 2 };
    std::atomic<int> phase{starting};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::string grid_path;
};

class WorkerProgress final : public RunProgress {
public:
    explicit WorkerProgress(SharedProgress& shared) : shared_(shared) {}

    void grid_loading(const std::string& path) override {
        {
            std::lock_guard lock(shared_.mutex);
            shared_.grid_path = path;
        }
        shared_.phase.store(SharedProgress::loading_grid);
    }

    bool cells(std::uint64_t pairs_done, std::uint64_t lines_total) override {
        shared_.total.store(lines_total);
        shared_.done.store(pairs_done);
        shared_.phase.store(SharedProgress::reading_cells);
        return !shared_.cancel.load();
    }

private:
    SharedProgress& shared_;
};

// Carries the run's messages from the worker to the window's thread and
// waits there until the box is closed.  The closing message is held back
// until the window has filled its result boxes, so the user reads the
// numbers and the message in the order the run produced them.
class WorkerMessages final : public MessageSink {
public:
    WorkerMessages(QObject* context, std::function<void(const QString&)> show)
        : context_(context), show_(std::move(show)) {}

    void show(std::string_view text) override {
        if (text == message::calculated) {
            closing_message_ = true;
            return;
        }
        const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        QMetaObject::invokeMethod(context_, [this, qtext] { show_(qtext); },
                                  Qt::BlockingQueuedConnection);
    }

    [[noreturn]] void terminate_program() override {
        terminate_ = true;
        throw ProgramTerminated();
    }

    bool closing_message() const { return closing_message_; }
    bool terminate_requested() const { return terminate_; }

private:
    QObject* context_;
    std::function<void(const QString&)> show_;
    bool closing_message_ = false;
    bool terminate_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------

TCheckBox::TCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {}

QRect TCheckBox::box_rect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style places the box at the right edge for right-to-left text.
    option.direction = Qt::RightToLeft;
    return style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
}

void TCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);

    QStyleOptionButton box = option;
    box.rect = box_rect();
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

    QStyleOptionButton label = option;
    const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    label.rect = QRect(0, 0, std::max(0, box.rect.left() - spacing), height());
    painter.drawControl(QStyle::CE_CheckBoxLabel, label);

    if ((option.state & QStyle::State_HasFocus) != 0) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = painter.fontMetrics()
                         .boundingRect(label.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                                       text())
                         .adjusted(-2, -1, 2, 1)
                         .intersected(rect());
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool TCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)) {
    buttons_->setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        buttons_->addButton(new QRadioButton(items[i], this), i);
    }
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) emit picked(id);
    });
    place_items();
}

int TRadioGroup::item_index() const { return buttons_->checkedId(); }

void TRadioGroup::set_item_index(int index) {
    if (QAbstractButton* button = buttons_->button(index)) button->setChecked(true);
}

QRadioButton* TRadioGroup::item(int index) const {
    return static_cast<QRadioButton*>(buttons_->button(index));
}

int TRadioGroup::item_count() const { return static_cast<int>(buttons_->buttons().size()); }

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    place_items();
}

// Two columns of equal width below the caption; the rows share the height.
void TRadioGroup::place_items() {
    constexpr int columns = 2;
    const int count = item_count();
    if (count == 0) return;
    const int per_column = (count + columns - 1) / columns;
    const int text_height = fontMetrics().height();
    const int button_width = (width() - 10) / columns;
    const int free_height = height() - text_height - 5;
    const int button_height = free_height / per_column;
    const int top_margin = text_height + 1 + (free_height % per_column) / 2;
    for (int i = 0; i < count; ++i) {
        item(i)->setGeometry((i / per_column) * button_width + 8,
                             (i % per_column) * button_height + top_margin, button_width,
                             button_height);
    }
}

// ---------------------------------------------------------------------------

void show_message_box(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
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

    // The designer's declaration order.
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
    chb_ice = make_check(this, "chb_ice", QStringLiteral("Include ICE layer"), QRect(177, 279, 112, 17),
                         false);
    chb_water = make_check(this, "chb_water", QStringLiteral("Include WATER layer"),
                           QRect(352, 279, 129, 17), false);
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
    chb_upsed = make_check(this, "chb_upsed", QStringLiteral("Include UP_SED"), QRect(177, 310, 112, 17),
                           true);
    chb_midsed = make_check(this, "chb_midsed", QStringLiteral("Include MIS_SED"),
                            QRect(352, 310, 129, 17), true);
    chb_lowsed = make_check(this, "chb_lowsed", QStringLiteral("Include LOW_SED"),
                            QRect(528, 310, 129, 17), true);
    chb_upcrust = make_check(this, "chb_upcrust", QStringLiteral("Include UP_CRUST"),
                             QRect(177, 342, 112, 17), true);
    chb_midcrust = make_check(this, "chb_midcrust", QStringLiteral("Include MID_CRUST"),
                              QRect(352, 342, 129, 17), true);
    chb_lowcrust = make_check(this, "chb_lowcrust", QStringLiteral("Include LOW_CRUST"),
                              QRect(528, 342, 129, 17), true);
    chb_undermoho = make_check(this, "chb_undermoho", QStringLiteral("Include UNDER_MOHO layer"),
                               QRect(178, 374, 161, 17), true);
    Label6 = make_label(this, "Label6", QStringLiteral("Output volume data file "),
                        QRect(5, 431, 116, 13));
    txt_volume = make_edit(this, "txt_volume", QRect(173, 434, 496, 21));

    // The designed widths of labels and check boxes are those of their
    // captions in the designed font.  A stand-in font may set a caption a
    // few pixels wider; the control then grows to the right instead of
    // cutting its caption.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(control) == nullptr && qobject_cast<QCheckBox*>(control) == nullptr) {
            continue;
        }
        const int needed = control->sizeHint().width();
        if (needed > control->width()) control->resize(needed, control->height());
    }

    // Item 0 of both groups is selected before the handlers are connected:
    // at start-up the ice and water boxes stay enabled although the relief
    // grid is the upper boundary, until rg2Click runs for the first time.
    rg1->set_item_index(0);
    rg2->set_item_index(0);
    for (int i = 0; i < 2; ++i) {
        rg1->item(i)->setObjectName(QStringLiteral("rg1_item%1").arg(i));
        rg2->item(i)->setObjectName(QStringLiteral("rg2_item%1").arg(i));
    }

    // Keyboard order.  A radio group takes the focus on its selected item.
    const QList<QWidget*> tab_order = {
        txt_bnd,     txt_dens,       txt_out,       btn_exit,       btn_calc,      btn_bnd,
        btn_dens,    chb_ice,        chb_water,     rg1->item(0),   rg1->item(1),  txt_density,
        txt_etopo,   btn_etopo,      rg2->item(0),  rg2->item(1),   txt_average,   chb_upsed,
        chb_midsed,  chb_lowsed,     chb_upcrust,   chb_midcrust,   chb_lowcrust,  chb_undermoho,
        txt_volume};
    for (qsizetype i = 1; i < tab_order.size(); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);

    connect(btn_bnd, &QPushButton::clicked, this, &TForm1::btn_bndClick);
    connect(btn_dens, &QPushButton::clicked, this, &TForm1::btn_densClick);
    connect(btn_etopo, &QPushButton::clicked, this, &TForm1::btn_etopoClick);
    connect(rg1, &TRadioGroup::picked, this, &TForm1::rg1Click);
    connect(rg2, &TRadioGroup::picked, this, &TForm1::rg2Click);
    connect(btn_exit, &QPushButton::clicked, this, &TForm1::btn_exitClick);
    connect(btn_calc, &QPushButton::clicked, this, &TForm1::btn_calcClick);

    // Centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TForm1::~TForm1() = default;

void TForm1::set_message_presenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
void TForm1::set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }
void TForm1::set_application_exit(std::function<void()> exit) { exit_ = std::move(exit); }
void TForm1::set_progress_delay_ms(int ms) { progress_delay_ms_ = ms; }

char TForm1::decimal_separator() {
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point.front().unicode() < 0x80) return point.front().toLatin1();
    return '.';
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
    s.layers.water = chb_water->isChecked();
    s.layers.ice = chb_ice->isChecked();
    s.layers.upsed = chb_upsed->isChecked();
    s.layers.midsed = chb_midsed->isChecked();
    s.layers.lowsed = chb_lowsed->isChecked();
    s.layers.upcrust = chb_upcrust->isChecked();
    s.layers.midcrust = chb_midcrust->isChecked();
    s.layers.lowcrust = chb_lowcrust->isChecked();
    s.layers.undermoho = chb_undermoho->isChecked();
    return s;
}

void TForm1::show_message(const QString& text) {
    QWidget* parent = QApplication::activeModalWidget();
    message_open_ = true;
    presenter_(parent != nullptr ? parent : this, text);
    message_open_ = false;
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
    if (path.isEmpty()) return false;
    target->setText(QDir::toNativeSeparators(path));
    return true;
}

void TForm1::btn_bndClick() {
    if (!choose_file(QStringLiteral("Open input boundaries (LON, LAT, bnd, ...)"),
                     {QStringLiteral("Data (*.dat)")}, QStringLiteral("dat"), txt_bnd)) {
        return;
    }
    rg1Click();
}

void TForm1::btn_densClick() {
    if (!choose_file(QStringLiteral("Open input densities (LON, LAT, bnd, ...)"),
                     {QStringLiteral("Data (*.dat)")}, QStringLiteral("dat"), txt_dens)) {
        return;
    }
    const std::string name = volume_data_name(txt_dens->text().toStdString(),
                                              QDir::separator().toLatin1(), path_separators());
    txt_volume->setText(QString::fromStdString(name));
}

void TForm1::btn_etopoClick() {
    // The grids are recognised by their content; the filters list the
    // usual extensions of the grid formats, and every file.
    QStringList filters;
    for (const GridFileType& type : grid_file_types())
        filters << QString::fromUtf8(type.label.data(), static_cast<qsizetype>(type.label.size())) + " (" +
                       QString::fromUtf8(type.patterns.data(), static_cast<qsizetype>(type.patterns.size())) + ")";
    filters << QStringLiteral("All files (*)");
    choose_file(QStringLiteral("Open upper boundary (Etopo1 grid)"), filters, QStringLiteral("grd"), txt_etopo);
}

void TForm1::rg1Click() {
    const DensityType type = rg1->item_index() == 0 ? DensityType::topo : DensityType::crust;
    const std::string name = output_data_name(txt_bnd->text().toStdString(), type, path_separators());
    txt_out->setText(QString::fromStdString(name));
}

void TForm1::rg2Click() {
    if (rg2->item_index() == 0) {
        chb_ice->setChecked(false);
        chb_ice->setEnabled(false);
        chb_water->setChecked(false);
        chb_water->setEnabled(false);
    } else {
        chb_ice->setEnabled(true);
        chb_water->setEnabled(true);
    }
}

void TForm1::btn_exitClick() { close(); }

void TForm1::btn_calcClick() {
    if (running_) return;
    running_ = true;

    const RunSettings run_settings = settings();
    const char separator = decimal_separator();
    SharedProgress shared;
    WorkerProgress progress(shared);
    RunOptions options;
    options.decimal_separator = separator;
    options.progress = &progress;

    RunProgressDialog dialog(this, [&] { shared.cancel.store(true); });
    dialog.setLabelText(QStringLiteral("Starting the calculation ..."));
    dialog.setRange(0, 0);

    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // The progress dialog is hidden before every message box of the run and
    // the loop starts over without user input, which the box takes while it
    // is open.  The dialog can come back only when the run goes on after
    // the box was closed (a grid read from disk), and only after the delay
    // counted from the closing, so that a row of boxes does not let it
    // flicker in between.
    auto hide_progress = [&] {
        if (!dialog.isVisible()) return;
        dialog.hide();
        loop.quit();
    };

    // Work posted from the worker goes to this guard; it outlives the worker.
    QObject guard;
    WorkerMessages messages(&guard, [&](const QString& text) {
        hide_progress();
        show_message(text);
        clock.restart();
    });

    bool finished = false;
    RunResult result;
    std::exception_ptr failure;
    double radius = earth_radius;

    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (finished) return;
        if (!dialog.isVisible()) {
            if (message_open_ || clock.elapsed() < progress_delay_ms_) return;
            dialog.show();
            // From now on the modal dialog keeps the input from the window.
            loop.quit();
            emit progress_shown(&dialog);
            return;
        }
        if (shared.cancel.load()) return;
        switch (shared.phase.load()) {
            case SharedProgress::loading_grid: {
                std::lock_guard lock(shared.mutex);
                dialog.setLabelText(QStringLiteral("Loading the relief grid\n%1")
                                        .arg(QFile::decodeName(shared.grid_path.c_str())));
                dialog.setRange(0, 0);
                break;
            }
            case SharedProgress::reading_cells: {
                const std::uint64_t total = shared.total.load();
                const std::uint64_t done = shared.done.load();
                dialog.setLabelText(
                    QStringLiteral("Lines read: %1 of %2").arg(done).arg(total));
                // The bar counts in per mille so that large files fit an int.
                dialog.setRange(0, total == 0 ? 0 : 1000);
                if (total != 0) dialog.setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
                break;
            }
            default:
                break;
        }
    });
    poll.start();

    std::thread worker([&] {
        try {
            result = run_calculation(run_settings, radius, messages, options);
        } catch (const ProgramTerminated&) {
            // Reported through messages.terminate_requested().
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&guard, [&] {
            finished = true;
            loop.quit();
        }, Qt::QueuedConnection);
    });

    // Until the progress dialog appears the window takes no input; after
    // that the modal dialog (and any message box) takes it.
    while (!finished) {
        loop.exec(dialog.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
    worker.join();
    poll.stop();
    // No dialog of the run is left when its last message appears.
    hide_progress();
    earth_radius = radius;
    running_ = false;

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            show_message(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            show_message(QString());
        }
        return;
    }
    if (messages.terminate_requested()) {
        exit_();
        return;
    }
    if (result.completed) {
        txt_density->setText(result.weighted_density
                                 ? QString::fromStdString(format_general(*result.weighted_density, separator))
                                 : QString::fromLatin1(message::no_cell_written));
        if (run_settings.density_type == DensityType::topo) {
            txt_average->setText(result.average_density
                                     ? QString::fromStdString(format_general(*result.average_density, separator))
                                     : QString::fromLatin1(message::no_cell_written));
        }
    }
    if (messages.closing_message()) show_message(QString::fromLatin1(message::calculated));
}

}  // namespace crustdens::gui
