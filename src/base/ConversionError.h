#pragma once

#include <QString>

#include <stdexcept>

// Raised when a text cannot be converted to the value a caller needs. The
// integer message is fixed text that users see in the error box; the other
// kinds follow the same pattern.
class ConversionError : public std::runtime_error
{
public:
    // "'<text>' is not a valid integer value"
    explicit ConversionError(const QString &text)
        : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString())
    {
    }

    static ConversionError notBoolean(const QString &text)
    {
        return ConversionError(WholeMessage{}, QStringLiteral("'%1' is not a valid boolean value").arg(text).toStdString());
    }

    static ConversionError notNumber(const QString &text)
    {
        return ConversionError(WholeMessage{}, QStringLiteral("'%1' is not a valid floating point value").arg(text).toStdString());
    }

    static ConversionError notDate(const QString &text)
    {
        return ConversionError(WholeMessage{}, QStringLiteral("'%1' is not a valid date").arg(text).toStdString());
    }

private:
    struct WholeMessage {};
    ConversionError(WholeMessage, const std::string &message) : std::runtime_error(message) {}
};
