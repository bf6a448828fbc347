#pragma once

#include <QString>

#include <stdexcept>

// Failure of the table layer: a missing or damaged table file, a missing field,
// an unsupported statement, a refused write. The message names what is wrong.
class DataError : public std::runtime_error
{
public:
    explicit DataError(const QString &message) : std::runtime_error(message.toStdString()) {}

    QString text() const { return QString::fromStdString(what()); }
};
