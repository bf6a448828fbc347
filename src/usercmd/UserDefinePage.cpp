/*
 * Builds the page as a single grid of 6 columns and 30 rows that fills its horizontal layout.
 */
#include "usercmd/UserDefinePage.h"

#include "app/StringGrid.h"

#include <QHBoxLayout>

UserDefinePage::UserDefinePage(QWidget *parent) : QWidget(parent)
{
    StringGrid1 = new StringGrid(6, 30, this);
    StringGrid1->setColumnWidths({93, 117, 122, 203, 148, 64});
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(StringGrid1, 1);
}
