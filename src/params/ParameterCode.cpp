/*
 * Parses three-character parameter codes into group and index numbers, and brings the looser forms
 * that files and command lines use to an "F"-prefixed code, using the same parse to check them.
 */
#include "params/ParameterCode.h"

namespace {
bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}
} // namespace

std::optional<CodeCharacters> SplitCodeCharacters(const QString &chars)
{
    if (chars.size() != 3 || !IsAsciiDigit(chars[1]) || !IsAsciiDigit(chars[2]))
        return std::nullopt;
    const QChar group = chars[0].toUpper();
    int groupNumber = 0;
    if (IsAsciiDigit(group))
        groupNumber = group.unicode() - u'0';
    else if (group >= u'A' && group <= u'F')
        groupNumber = 10 + group.unicode() - u'A';
    else
        return std::nullopt;
    // The index is read as decimal: "A05" gives groupNumber 10 and index 5.
    return CodeCharacters{group, groupNumber, (chars[1].unicode() - u'0') * 10 + (chars[2].unicode() - u'0')};
}

std::optional<QString> NormalisedParameterCode(const QString &text)
{
    QString chars = text.trimmed().toUpper();
    // A three-character text keeps a leading F as its group, so "F05" becomes "FF05".
    if (chars.size() == 4 && chars.startsWith(u'F'))
        chars.remove(0, 1);
    if (!SplitCodeCharacters(chars))
        return std::nullopt;
    return QStringLiteral("F") + chars;
}
