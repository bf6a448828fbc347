/*
 * Draws the status lamps. RoundLamp paints one filled circle in the colour set on it, and
 * LampPanel lays seven of them out in a grid, each above its caption. LampPanel answers the
 * LampIndicators calls by mapping a Lamp value to its widget and reading or setting that widget's
 * colour.
 */
#include "drive/window/LampPanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

RoundLamp::RoundLamp(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(20, 20);
}

void RoundLamp::SetColour(LampColour colour)
{
    // Setting the colour a lamp already has returns here, so no repaint is queued.
    if (colour_ == colour)
        return;
    colour_ = colour;
    update();
}

QSize RoundLamp::sizeHint() const
{
    return QSize(28, 28);
}

void RoundLamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(LampColourRgb(colour_));
    // The circle is the largest that fits the shorter side, less two pixels so the one-pixel
    // outline is not clipped; on a 28×20 widget side is 18 and the circle sits at x 5, y 1.
    const int side = qMin(width(), height()) - 2;
    painter.drawEllipse(QRect((width() - side) / 2, (height() - side) / 2, side, side));
}

LampPanel::LampPanel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each call puts a lamp in row 0 and its caption in row 1 of the given column; both are
    // children of the panel, so Qt deletes them with it.
    const auto add = [this, layout](int column, const char *caption) {
        auto *lamp = new RoundLamp(this);
        auto *label = new QLabel(QString::fromLatin1(caption), this);
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(lamp, 0, column, Qt::AlignHCenter);
        layout->addWidget(label, 1, column, Qt::AlignHCenter);
        return lamp;
    };
    UrunShape = add(0, "RUN");
    UstopShape = add(1, "STOP");
    UfwdShape = add(2, "FWD");
    UrevShape = add(3, "REV");
    UjogShape = add(4, "JOG");
    UfaultShape = add(5, "FAULT");
    UcomShape = add(6, "COM ERROR");
}

RoundLamp *LampPanel::LampWidget(Lamp lamp) const
{
    switch (lamp) {
    case Lamp::Run: return UrunShape;
    case Lamp::Stop: return UstopShape;
    case Lamp::Fwd: return UfwdShape;
    case Lamp::Rev: return UrevShape;
    case Lamp::Jog: return UjogShape;
    case Lamp::Fault: return UfaultShape;
    // Com, and any value outside the cases above, falls through to the COM ERROR lamp.
    case Lamp::Com: break;
    }
    return UcomShape;
}

void LampPanel::SetLampColour(Lamp lamp, LampColour colour)
{
    LampWidget(lamp)->SetColour(colour);
}

LampColour LampPanel::LampColourOf(Lamp lamp) const
{
    return LampWidget(lamp)->Colour();
}
