// The map's colour scale: viridis, a perceptually uniform scale from dark
// blue-violet through green to yellow that reads in grey and for the common
// kinds of colour blindness.
#pragma once

#include <QColor>
#include <QRgb>

namespace crustdens::map {

// The colour at `t` from 0 (low end) to 1 (high end); values outside are
// clamped.  The scale has 256 steps.
QRgb viridis(double t);

// Cells without a value.
inline constexpr QRgb no_value_colour = qRgb(190, 190, 190);

// Values from `low` to `high` onto the colour scale.  With low == high
// every value gets the middle colour.
class ColourScale {
public:
    ColourScale(double low, double high) : low_(low), high_(high) {}
    double low() const { return low_; }
    double high() const { return high_; }
    // The scale position 0..1 of a value.
    double position(double value) const;
    // A value's colour; NaN has no_value_colour.
    QRgb colour(double value) const;

private:
    double low_;
    double high_;
};

}  // namespace crustdens::map
