#pragma once

#include <QDialog>
#include <QImage>

class QLabel;
class QPushButton;

// "About..": the picture across the top, the version line and OK, which closes it.
// A picture that could not be read leaves its place empty, with the reason in it.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    static constexpr int PictureWidth = 400;
    static constexpr int PictureHeight = 177;

    TAboutBox(const QImage &picture, const QString &pictureError, QWidget *parent = nullptr);

    QLabel *Image1;
    QLabel *Label1;
    QPushButton *Button1;
};
