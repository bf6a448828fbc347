/*
 * Provides a QValidator that passes each character through a conversion function: a null result
 * drops the character, and any other result is kept in its place. An Allows predicate is wrapped
 * into such a function that keeps allowed characters unchanged. validate never rejects; it only
 * rewrites the input and moves the cursor. KeyPasses checks a single key press against the same
 * kind of predicate.
 */
#include "ui/window/CharacterFilter.h"

#include <QKeyEvent>

CharacterFilter::CharacterFilter(Allows allows, QObject *parent)
    : CharacterFilter(parent, [allows = std::move(allows)](QChar c) { return allows(c) ? c : QChar(); })
{
}

CharacterFilter::CharacterFilter(QObject *parent, Converts converts) : QValidator(parent), m_converts(std::move(converts))
{
}

CharacterFilter *CharacterFilter::Converting(Converts converts, QObject *parent)
{
    return new CharacterFilter(parent, std::move(converts));
}

QValidator::State CharacterFilter::validate(QString &input, int &pos) const
{
    QString kept;
    kept.reserve(input.size());
    int keptBeforeCursor = 0;
    for (int i = 0; i < input.size(); ++i) {
        const QChar c = m_converts(input.at(i));
        if (c.isNull())
            continue;
        kept.append(c);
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
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event.text();
    // A key with no text, such as an arrow, passes so that editing and navigation keep working.
    if (text.isEmpty())
        return true;
    return !text.at(0).isPrint() ? false : allows(text.at(0));
}
