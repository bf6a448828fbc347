#pragma once

#include <QWidget>

class StringGrid;

// The third page ("User's Define"): the user command list.
class UserDefinePage : public QWidget
{
    Q_OBJECT
public:
    explicit UserDefinePage(QWidget *parent = nullptr);

    StringGrid *StringGrid1;
};
