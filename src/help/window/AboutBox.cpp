/*
 * Builds the fixed-size about dialog. It shows a label the size of the picture, the version line,
 * and a centred OK button that accepts the dialog. The label shows the decoded picture, or a
 * wrapped message with the reason when the picture is null.
 */
#include "help/window/AboutBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox::TAboutBox(const QImage &picture, const QString &pictureError, QWidget *parent) : QDialog(parent)
{
    // A window of its own takes the font of the window that owns it, as its controls do.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(QStringLiteral("About.."));

    Image1 = new QLabel(this);
    // Fixed to the picture's size, so the dialog keeps the same shape whether the picture or the
    // error text fills the space.
    Image1->setFixedSize(PictureWidth, PictureHeight);
    Image1->setAlignment(Qt::AlignCenter);
    if (!picture.isNull()) {
        Image1->setPixmap(QPixmap::fromImage(picture));
    } else {
        Image1->setWordWrap(true);
        Image1->setText(QStringLiteral("The picture could not be shown: %1.").arg(pictureError));
    }

    Label1 = new QLabel(QStringLiteral("Version: 2.6.0.0"), this);
    Label1->setAlignment(Qt::AlignCenter);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(Button1);
    buttonRow->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->addWidget(Image1);
    layout->addSpacing(6);
    layout->addWidget(Label1);
    layout->addSpacing(6);
    layout->addLayout(buttonRow);
    // SetFixedSize makes the dialog take its layout's size hint and stops the user from resizing
    // it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
