/*
 * Builds the window's labels, edits, buttons and boxes at fixed pixel places, and implements two
 * custom controls on top of Qt's own. The check box reuses the style's drawing but lays it out
 * itself, and one rectangle computation decides where both the box and the caption go. The radio
 * group numbers its buttons by item index in a button group, which then serves as the only record
 * of the selection. Its layout is computed at construction and again on each resize.
 */
#include "gui/controls.hpp"

#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <string_view>

#include "app/layer_table.hpp"

namespace crustdens::gui {

namespace {
// A string_view need not end in a null character, so the length is passed along.
QString from_view(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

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
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could then
    // press it.
    button->setAutoDefault(false);
    return button;
}

QCheckBox* make_check_box(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* check = new TCheckBox(caption, parent);
    check->setObjectName(QString::fromLatin1(name));
    check->setGeometry(geometry);
    return check;
}

QCheckBox* make_layer_box(QWidget* parent, std::size_t layer, QRect geometry) {
    // The index is used as given, so callers must pass a valid layer.
    const LayerInfo& info = layer_table[layer];
    auto* check = new TCheckBox(from_view(info.caption), parent);
    check->setObjectName(from_view(info.box_name));
    check->setGeometry(geometry);
    check->setChecked(info.selected_by_default);
    return check;
}

// ---------------------------------------------------------------------------

TCheckBox::TCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {}

QRect TCheckBox::box_rect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style places the box at the right edge for right-to-left text.
    option.direction = Qt::RightToLeft;
    // The direction set above affects only this local option; the caption keeps the widget's own.
    // A 13-pixel indicator flush right in a 112-pixel control would start at x = 99.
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
    // The caption gets what is left of the box: with the box at 99 and a spacing of 6, 93 pixels.
    // The lower bound of 0 keeps a very narrow control from yielding a negative width.
    label.rect = QRect(0, 0, std::max(0, box.rect.left() - spacing), height());
    painter.drawControl(QStyle::CE_CheckBoxLabel, label);

    if ((option.state & QStyle::State_HasFocus) != 0) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame hugs the caption text, not the whole control. The text starts at x = 0, so
        // widening it by 2 would leave the control without the final intersection.
        focus.rect = painter.fontMetrics()
                         .boundingRect(label.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                                       text())
                         .adjusted(-2, -1, 2, 1)
                         .intersected(rect());
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// QCheckBox tests clicks against the style's usual layout, which doesn't match this one; here the
// whole control reacts.
bool TCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)) {
    buttons_->setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        buttons_->addButton(new QRadioButton(items[i], this), i);
    }
    // A change of selection toggles two buttons, the old one off and the new one on; the test lets
    // only the latter through.
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) emit picked(id);
    });
    place_items();
}

// Gives -1 while nothing is selected, as right after construction.
int TRadioGroup::item_index() const { return buttons_->checkedId(); }

void TRadioGroup::set_item_index(int index) {
    // An unknown index is ignored, and selecting the current item again emits nothing, since its
    // state doesn't change.
    if (QAbstractButton* button = buttons_->button(index)) button->setChecked(true);
}

QRadioButton* TRadioGroup::item(int index) const {
    // The cast holds because the constructor adds only QRadioButtons; an unknown index gives null.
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
    // Rounded up, so 5 items make 3 rows. Without the return above, an empty group would divide by
    // zero below.
    const int per_column = (count + columns - 1) / columns;
    const int text_height = fontMetrics().height();
    const int button_width = (width() - 10) / columns;
    const int free_height = height() - text_height - 5;
    const int button_height = free_height / per_column;
    // Pixels the rows can't share evenly are split, half going above the first row.
    const int top_margin = text_height + 1 + (free_height % per_column) / 2;
    for (int i = 0; i < count; ++i) {
        // Items fill the left column first. In a group 497 wide and 48 high with two items and a
        // 13-pixel font height, each button is 243 by 30, at x = 8 and 251, y = 14.
        item(i)->setGeometry((i / per_column) * button_width + 8,
                             (i % per_column) * button_height + top_margin, button_width,
                             button_height);
    }
}

}  // namespace crustdens::gui
