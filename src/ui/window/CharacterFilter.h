#pragma once

#include <QValidator>
#include <functional>

class QKeyEvent;

// The characters a field may hold, applied to whatever reaches the field besides typed
// keys (a paste from the context menu, a drop): characters that would be refused as keys
// are removed, the rest is kept in order.
class CharacterFilter : public QValidator
{
public:
    using Allows = std::function<bool(QChar)>;
    // The character a typed one becomes in the field (a lower-case hexadecimal digit
    // its capital, say), or a null character when it is refused.
    using Converts = std::function<QChar(QChar)>;

    CharacterFilter(Allows allows, QObject *parent);
    static CharacterFilter *Converting(Converts converts, QObject *parent);

    State validate(QString &input, int &pos) const override;

    // Whether a key press may reach a field guarded by `allows`: backspace, the keys that
    // work the dialog (Enter, Escape, Tab) and keys that type nothing (arrows, Delete)
    // pass; shortcuts with Ctrl or Alt do not (they would paste or edit around the
    // filter); a typed character passes when `allows` takes it.
    static bool KeyPasses(const QKeyEvent &event, const Allows &allows);

private:
    CharacterFilter(QObject *parent, Converts converts);

    Converts m_converts;
};
