/*
 * Shows a rendered grid picture in a window, names the cell under the mouse and writes the picture
 * or the grid to files. MapView turns widget positions into grid cells through the rectangle it
 * also paints into, and signals only when the cell changes; MapWindow turns those signals into
 * status line text. Each save action runs the same path: choose() asks for a name, an empty name
 * ends the action, a writer gets the stored grid, description and outcome, and report() shows the
 * result. The chooser and the message presenter are replaceable functions, so the save path can
 * run without real dialogs.
 */
#include "gui/map_window.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

#include <cmath>
#include <utility>

#include "app/geotiff_result.hpp"
#include "app/netcdf_result.hpp"
#include "map/map_output.hpp"

namespace crustdens::gui {

MapView::MapView(QImage image, map::MapLayout layout, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), layout_(layout) {
    // Without tracking, Qt delivers move events only while a button is pressed, and hovering would
    // report nothing.
    setMouseTracking(true);
    // A quarter of the picture is the lower limit, so the window can shrink well below the size
    // hint; picture_rect() then scales down.
    setMinimumSize(image_.width() / 4, image_.height() / 4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize MapView::sizeHint() const { return image_.size(); }

// Takes the smaller of the two scale factors so that the picture fits both ways, then halves what
// is left over. A 1600 x 900 image in an 800 x 600 widget has factors 0.5 and 0.667, so it is
// drawn 800 x 450 at (0, 75). Computed afresh on each call, so a resize needs no update of stored
// state.
QRect MapView::picture_rect() const {
    // Keeps the divisions below from a zero image size; callers get an empty rectangle.
    if (image_.isNull() || width() <= 0 || height() <= 0) return {};
    const double scale =
        std::min(static_cast<double>(width()) / image_.width(), static_cast<double>(height()) / image_.height());
    const int w = static_cast<int>(std::lround(image_.width() * scale));
    const int h = static_cast<int>(std::lround(image_.height() * scale));
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

// Undoes the scaling of picture_rect() and leaves the last step, from image pixel to cell, to the
// layout. Positions in the margins give no cell.
std::optional<std::pair<int, int>> MapView::cell_at(QPoint position) const {
    const QRect picture = picture_rect();
    // The empty check also protects the divisions by the picture's width and height, since
    // rounding can bring a very thin picture to 0.
    if (picture.isEmpty() || !picture.contains(position)) return std::nullopt;
    // The 0.5 samples the middle of the widget pixel. With a 1000 pixel image drawn 500 wide,
    // offset 0 gives 0.5 * 2 = image pixel 1, and the last offset, 499, gives 999, still inside
    // the image.
    const int x = static_cast<int>(std::floor((position.x() - picture.left() + 0.5) * image_.width() / picture.width()));
    const int y =
        static_cast<int>(std::floor((position.y() - picture.top() + 0.5) * image_.height() / picture.height()));
    return layout_.cell_at(QPoint(x, y));
}

void MapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The margins beside the picture belong to this widget too and are painted here.
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(picture_rect(), image_);
}

// Compares with the last reported cell first, so moves within one cell emit nothing. Two empty
// values compare equal, so moves within the margins are silent as well.
void MapView::mouseMoveEvent(QMouseEvent* event) {
    const auto cell = cell_at(event->position().toPoint());
    if (cell == hovered_) return;
    hovered_ = cell;
    if (cell) {
        emit cell_hovered(cell->first, cell->second);
    } else {
        emit no_cell_hovered();
    }
}

// No move event follows once the mouse is outside, so the last cell has to be withdrawn here.
// Resetting hovered_ also lets the same cell be reported again on re-entry.
void MapView::leaveEvent(QEvent*) {
    if (!hovered_) return;
    hovered_.reset();
    emit no_cell_hovered();
}

namespace {

QString fixed(double value, int decimals) { return map::fixed_text(value, decimals); }

QString degrees(double value) { return QString::fromStdString(number_text(value)) + QChar(0x00b0); }

}  // namespace

MapWindow::MapWindow(ResultGrid grid, RunDescription description, RunOutcome outcome, QWidget* parent)
    : QMainWindow(parent, Qt::Window),
      grid_(std::move(grid)),
      description_(std::move(description)),
      outcome_(outcome),
      chooser_([](QFileDialog& dialog) -> QString {
          // Cancelling and an empty selection both become an empty string, which the save methods
          // take as "do nothing".
          if (dialog.exec() != QDialog::Accepted) return {};
          const QStringList files = dialog.selectedFiles();
          return files.isEmpty() ? QString() : files.front();
      }),
      presenter_([](QWidget* owner, const QString& text) {
          QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                          owner);
          box.setWindowModality(Qt::WindowModal);
          box.exec();
      }) {
    setObjectName(QStringLiteral("MapWindow"));
    setWindowModality(Qt::NonModal);
    setWindowTitle(QStringLiteral("Map: ") + QString::fromStdString(result_title(description_)));

    // One layout serves both the rendering and the view's cell lookup; with two different ones the
    // status line would name cells other than those drawn.
    const map::MapLayout layout(grid_.lattice());
    // Reads the members, as the constructor's grid and description parameters have been moved from
    // by now.
    view_ = new MapView(map::render_map(grid_, description_, outcome_, layout), layout, this);
    view_->setObjectName(QStringLiteral("map_view"));
    setCentralWidget(view_);

    save_map_action = new QAction(QStringLiteral("Save map as PNG..."), this);
    save_netcdf_action = new QAction(QStringLiteral("Save result grid as netCDF..."), this);
    save_geotiff_action = new QAction(QStringLiteral("Save result grid as GeoTIFF..."), this);
    save_map_action->setShortcut(QKeySequence::Save);
    connect(save_map_action, &QAction::triggered, this, &MapWindow::save_map);
    connect(save_netcdf_action, &QAction::triggered, this, &MapWindow::save_netcdf);
    connect(save_geotiff_action, &QAction::triggered, this, &MapWindow::save_geotiff);
    auto* close_action = new QAction(QStringLiteral("Close"), this);
    close_action->setShortcut(QKeySequence::Close);
    connect(close_action, &QAction::triggered, this, &QWidget::close);

    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&File"));
    file_menu->addAction(save_map_action);
    file_menu->addAction(save_netcdf_action);
    file_menu->addAction(save_geotiff_action);
    file_menu->addSeparator();
    file_menu->addAction(close_action);
    QToolBar* tools = addToolBar(QStringLiteral("Save"));
    tools->setMovable(false);
    tools->addAction(save_map_action);
    tools->addAction(save_netcdf_action);
    tools->addAction(save_geotiff_action);
    density_unit_box = new QComboBox(tools);
    density_unit_box->setObjectName(QStringLiteral("density_unit_box"));
    density_unit_box->setToolTip(QStringLiteral("Unit of the density in the saved result grids"));
    for (const DensityUnit unit : {DensityUnit::g_cm3, DensityUnit::kg_m3}) {
        // The enum value travels as item data, so density_unit() doesn't depend on the item's text
        // or position.
        density_unit_box->addItem(QString::fromLatin1(density_unit_name(unit)), static_cast<int>(unit));
    }
    tools->addWidget(density_unit_box);

    // A single dialog serves the three save actions; choose() sets it up anew for each.
    save_dialog = new QFileDialog(this);
    save_dialog->setObjectName(QStringLiteral("save_dialog"));

    connect(view_, &MapView::cell_hovered, this,
            [this](int column, int row) { statusBar()->showMessage(cell_text(column, row)); });
    connect(view_, &MapView::no_cell_hovered, this, [this] { statusBar()->clearMessage(); });
    statusBar()->show();

    // The whole map on screens that have room for it, less on smaller ones.
    QSize size = view_->sizeHint() + QSize(0, 80);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Limits each dimension separately to nine tenths of the free screen area: 1920 x 1080
        // allows at most 1728 x 972.
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    }
    resize(size);
}

void MapWindow::set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }

void MapWindow::set_message_presenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }

QString MapWindow::cell_text(int column, int row) const {
    const QString place = QStringLiteral("lon ") + degrees(grid_.lon_of_column(column)) +
                          QStringLiteral(", lat ") + degrees(grid_.lat_of_row(row)) + QStringLiteral(": ");
    // Cells are indexed row by row: with 360 columns, row 2 and column 5 give 2 * 360 + 5 = 725.
    // The operands are widened before multiplying, so the product isn't formed in int. Column and
    // row must lie within the grid, as nothing here checks them.
    const std::size_t index =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(grid_.columns()) + static_cast<std::size_t>(column);
    if (!grid_.written(index)) return place + QStringLiteral("no value");
    // The density to the data file's three decimals; the bottom of water to
    // a decimetre, which its float keeps everywhere on Earth.
    return place + QStringLiteral("density ") + fixed(grid_.value(ResultGrid::density_field, index), 3) +
           QLatin1Char(' ') + QString::fromStdString(description_.density_unit) +
           QStringLiteral(", bottom of water ") + fixed(grid_.value(ResultGrid::bot_water_field, index), 1) +
           QStringLiteral(" m");
}

QString MapWindow::status_text() const { return statusBar()->currentMessage(); }

// Sets mode, title, filter and suffix on every call, because the shared dialog still holds those
// of the previous save.
QString MapWindow::choose(const QString& title, const QString& filter, const QString& suffix) {
    QFileDialog& dialog = *save_dialog;
    dialog.setOptions(QFileDialog::Options());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowTitle(title);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(QString());
    return chooser_(dialog);
}

void MapWindow::report(const SinkStatus& status, const QString& path) {
    if (status.ok()) {
        // The note goes after 5000 ms, or sooner when the mouse reaches another cell or leaves the
        // cells, since hovering uses the same status line.
        statusBar()->showMessage(QStringLiteral("Saved ") + QDir::toNativeSeparators(path), 5000);
    } else {
        presenter_(this, QString::fromStdString(status.message()));
    }
}

void MapWindow::save_map() {
    const QString path = choose(QStringLiteral("Save map as PNG"), QStringLiteral("PNG image (*.png)"),
                                QStringLiteral("png"));
    if (path.isEmpty()) return;
    // Passes the grid data and not the view's picture, so the window's current size has no part in
    // the saved file.
    report(map::write_map_png(path.toStdString(), grid_, description_, outcome_), path);
}

DensityUnit MapWindow::density_unit() const {
    return static_cast<DensityUnit>(density_unit_box->currentData().toInt());
}

void MapWindow::save_netcdf() {
    const QString path = choose(QStringLiteral("Save result grid as netCDF"), QStringLiteral("netCDF (*.nc)"),
                                QStringLiteral("nc"));
    if (path.isEmpty()) return;
    // The unit is read after the file dialog has returned. It applies to the saved file only;
    // cell_text() keeps the unit of the run description.
    report(write_netcdf_result(path.toStdString(), grid_, description_, outcome_, nullptr, density_unit()), path);
}

void MapWindow::save_geotiff() {
    const QString path = choose(QStringLiteral("Save result grid as GeoTIFF"),
                                QStringLiteral("GeoTIFF (*.tif *.tiff)"), QStringLiteral("tif"));
    if (path.isEmpty()) return;
    report(write_geotiff_result(path.toStdString(), grid_, description_, outcome_, nullptr, density_unit()), path);
}

}  // namespace crustdens::gui
