#pragma once

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

// A function parameter is named "F" and three code characters: the group ("0" to "9",
// "A" to "F") and a two-digit decimal index, "F103" or "FA05". Its register carries the
// group in the high byte and the index in the low one (F145 is 012D, FA05 is 0A05).
struct CodeCharacters
{
    QChar group;     // upper case
    int groupNumber; // 0 to 15
    int index;       // 0 to 99

    uint16_t registerAddress() const { return uint16_t(groupNumber * 256 + index); }
    int number() const { return groupNumber * 100 + index; } // group x 100 + index
};

// The three code characters exactly ("103", "A05", or "a05"): no blanks, no "F" in front.
// Empty for any other text.
std::optional<CodeCharacters> SplitCodeCharacters(const QString &chars);

// How a file or a command line may name a parameter: "F113", "f113", " 113 ", "A05" or
// "FA05", named "F113" and "FA05". Empty when the text names no parameter.
std::optional<QString> NormalisedParameterCode(const QString &text);
