/*
 * Builds the clone page, with the two-column list on the left and the six buttons in a
 * three-by-two grid on the right. Every widget is parented to the page, so Qt deletes them
 * together with it.
 */
#include "clone/ClonePage.h"

#include "app/StringGrid.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

ClonePage::ClonePage(QWidget *parent) : QWidget(parent)
{
    StringGrid2 = new StringGrid(2, 100, this);
    // Pixel widths of the code and value columns.
    StringGrid2->setColumnWidths({116, 137});
    Button3 = new QPushButton(QStringLiteral("Enable Clone Module"), this);
    Button7 = new QPushButton(QStringLiteral("Disable Clone Module"), this);
    Button1 = new QPushButton(QStringLiteral("Upload"), this);
    Button2 = new QPushButton(QStringLiteral("Download"), this);
    Button6 = new QPushButton(QStringLiteral("Export"), this);
    Button5 = new QPushButton(QStringLiteral("Import"), this);

    auto *buttons = new QGridLayout;
    buttons->addWidget(Button3, 0, 0);
    buttons->addWidget(Button7, 0, 1);
    buttons->addWidget(Button1, 1, 0);
    buttons->addWidget(Button2, 1, 1);
    buttons->addWidget(Button6, 2, 0);
    buttons->addWidget(Button5, 2, 1);
    // An empty stretching row below the buttons keeps them at the top.
    buttons->setRowStretch(3, 1);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(StringGrid2);
    layout->addLayout(buttons, 1);
}
