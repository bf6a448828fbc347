/*
 * Keeps one process-wide UiSeam in a function-local static, created on first use as the seam that
 * shows real dialogs and replaceable through setInstance. ScriptedUiSeam overrides the virtual
 * calls: it records boxes and answers from queues instead of showing anything.
 */
#include "ui/window/UiSeam.h"

#include <QApplication>
#include <QFileDialog>

namespace {
std::unique_ptr<UiSeam> &current()
{
    static std::unique_ptr<UiSeam> seam = std::make_unique<UiSeam>();
    return seam;
}
} // namespace

UiSeam &UiSeam::instance()
{
    return *current();
}

void UiSeam::setInstance(std::unique_ptr<UiSeam> seam)
{
    // A null seam puts back a plain one, so instance() always has an object to return; the
    // replaced seam is destroyed.
    current() = seam ? std::move(seam) : std::make_unique<UiSeam>();
}

QMessageBox::StandardButton UiSeam::messageBox(QWidget *parent, const QString &text, const QString &title,
                                               QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // exec() returns the pressed standard button's value.
    return QMessageBox::StandardButton(box.exec());
}

void UiSeam::information(QWidget *parent, const QString &text)
{
    // Not virtual, but it goes through the virtual messageBox, so a scripted seam records it too,
    // as it does reportError.
    messageBox(parent, text, QApplication::applicationName(), QMessageBox::Ok);
}

void UiSeam::reportError(QWidget *parent, const QString &text)
{
    messageBox(parent, text, QApplication::applicationName(), QMessageBox::Ok, QMessageBox::Critical);
}

QString UiSeam::openFileName(QWidget *parent, const QString &caption, const QString &directory,
                             const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString UiSeam::saveFileName(QWidget *parent, const QString &caption, const QString &directory,
                             const QString &filter)
{
    // The dialog asks no overwrite question: each save decides what an existing file means
    // (the workbook and function table exports ask their own question,
    // the scan results replace it without asking).
    return QFileDialog::getSaveFileName(parent, caption, directory, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QMessageBox::StandardButton ScriptedUiSeam::messageBox(QWidget *, const QString &text, const QString &title,
                                                       QMessageBox::StandardButtons buttons, QMessageBox::Icon)
{
    // Recorded before answering, even when a queued answer is used.
    shown.append({text, title, buttons});
    if (!answers.isEmpty())
        return answers.takeFirst();
    if (buttons.testFlag(QMessageBox::Ok))
        return QMessageBox::Ok;
    // The lowest flag offered wins, e.g. Yes | No answers Yes.
    for (int bit = 0; bit < 32; ++bit) {
        const auto b = QMessageBox::StandardButton(1u << bit);
        if (buttons.testFlag(b))
            return b;
    }
    return QMessageBox::NoButton;
}

QString ScriptedUiSeam::openFileName(QWidget *, const QString &, const QString &, const QString &)
{
    // Open and save share one queue; an empty queue answers like a cancel.
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

QString ScriptedUiSeam::saveFileName(QWidget *, const QString &, const QString &, const QString &)
{
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

QStringList ScriptedUiSeam::texts() const
{
    QStringList result;
    for (const Shown &s : shown)
        result << s.text;
    return result;
}

ScriptedUiSeam *ScriptedUiSeam::Install()
{
    auto seam = std::make_unique<ScriptedUiSeam>();
    ScriptedUiSeam *installed = seam.get();
    // The holder owns the seam now; the returned pointer is valid until the next setInstance.
    UiSeam::setInstance(std::move(seam));
    return installed;
}
