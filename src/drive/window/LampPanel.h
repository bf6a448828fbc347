#pragma once

#include "modbus/EngineInterfaces.h"

#include <QWidget>

// One round indicator lamp.
class RoundLamp : public QWidget
{
    Q_OBJECT

public:
    explicit RoundLamp(QWidget *parent = nullptr);

    void SetColour(LampColour colour);
    LampColour Colour() const { return colour_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LampColour colour_ = LampColour::White;
};

// The seven lamps of the status group, left to right RUN, STOP, FWD, REV, JOG, FAULT,
// COM ERROR, each with its caption beneath. All start white.
class LampPanel : public QWidget, public LampIndicators
{
    Q_OBJECT

public:
    explicit LampPanel(QWidget *parent = nullptr);

    RoundLamp *UrunShape;
    RoundLamp *UstopShape;
    RoundLamp *UfwdShape;
    RoundLamp *UrevShape;
    RoundLamp *UjogShape;
    RoundLamp *UfaultShape;
    RoundLamp *UcomShape;

    void SetLampColour(Lamp lamp, LampColour colour) override;
    LampColour LampColourOf(Lamp lamp) const override;

private:
    RoundLamp *LampWidget(Lamp lamp) const;
};
