/*
 * Filters text down to the characters a predicate allows. validate strips whole input and keeps
 * the cursor on the same kept characters, so it always answers Acceptable. KeyPasses judges a
 * single key press before it reaches an editor.
 */
#include "app/CharacterFilter.h"

#include <QKeyEvent>

CharacterFilter::CharacterFilter(Allows allows, QObject *parent) : QValidator(parent), m_allows(std::move(allows))
{
}

QValidator::State CharacterFilter::validate(QString &input, int &pos) const
{
    QString kept;
    kept.reserve(input.size());
    int keptBeforeCursor = 0;
    for (int i = 0; i < input.size(); ++i) {
        if (!m_allows(input.at(i)))
            continue;
        kept.append(input.at(i));
        // Only kept characters before the cursor count: input "a1b" with cursor 2 and digits
        // refused gives "ab" and pos 1.
        if (i < pos)
            ++keptBeforeCursor;
    }
    input = kept;
    pos = keptBeforeCursor;
    return Acceptable;
}

bool CharacterFilter::KeyPasses(const QKeyEvent &event, const Allows &allows)
{
    switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        break;
    }
    // Chords with Control, Alt or Meta are refused. Keys without text, such as arrows, pass. A
    // non-printable first character is refused before the predicate is asked.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event.text();
    if (text.isEmpty())
        return true;
    return !text.at(0).isPrint() ? false : allows(text.at(0));
}
