#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// JPEG pictures decoded with libjpeg directly (the about window's picture, pictures
// inside the user guide). A picture that cannot be decoded gives a null image and
// the reason in *error.
QImage DecodeJpeg(const QByteArray &data, QString *error);
QImage DecodeJpegFile(const QString &path, QString *error);
