#pragma once

#include <QWidget>

class QPushButton;
class StringGrid;

// The fourth page ("Clone Module"): the parameter list copied through a drive's
// clone module.
class ClonePage : public QWidget
{
    Q_OBJECT
public:
    explicit ClonePage(QWidget *parent = nullptr);

    StringGrid *StringGrid2;
    QPushButton *Button3;
    QPushButton *Button7;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button6;
    QPushButton *Button5;
};
