#pragma once

#include <QGroupBox>
#include <QStringList>

class QAbstractButton;
class QButtonGroup;

// A framed group of radio buttons addressed by item index, one item always chosen.
class RadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    RadioGroup(const QString &caption, const QStringList &items, QWidget *parent = nullptr);

    int ItemIndex() const;
    void setItemIndex(int index);
    QAbstractButton *item(int index) const;

signals:
    // The user chose an item (not emitted by setItemIndex).
    void clicked(int index);

private:
    QButtonGroup *m_buttons;
};
