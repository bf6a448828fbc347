#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

// Texts every export that writes a file of the user's choice shows.
namespace ExportTexts {
inline const QString OverwriteQuestion = QStringLiteral("Are you sure to verride existing file\uFF1F");
inline const QString ExportedMessage = QStringLiteral("Have finished exported");
} // namespace ExportTexts

// Every message box, file dialog and error report of the program goes through this one
// seam, so tests can answer the questions and read what was shown.
class UiSeam
{
public:
    virtual ~UiSeam() = default;

    // The program's seam; tests install a scripted one with setInstance.
    static UiSeam &instance();
    static void setInstance(std::unique_ptr<UiSeam> seam);

    // A modal box; returns the button pressed (QMessageBox::StandardButton).
    virtual QMessageBox::StandardButton messageBox(QWidget *parent, const QString &text, const QString &title,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::Icon icon = QMessageBox::NoIcon);
    // A plain modal message with an OK button, titled with the application's title.
    void information(QWidget *parent, const QString &text);
    // The application's general error report: an uncaught error's text in a message box.
    void reportError(QWidget *parent, const QString &text);

    // Empty text when the user cancels.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &directory,
                                 const QString &filter);
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &directory,
                                 const QString &filter);
};

// A seam for tests: records every box and answers from a queue (default: the first
// button offered; OK when offered), and returns scripted file names.
class ScriptedUiSeam : public UiSeam
{
public:
    struct Shown
    {
        QString text;
        QString title;
        QMessageBox::StandardButtons buttons;
    };

    QList<Shown> shown;
    QList<QMessageBox::StandardButton> answers;
    QStringList fileNames;

    QMessageBox::StandardButton messageBox(QWidget *parent, const QString &text, const QString &title,
                                           QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) override;
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override;
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override;

    QStringList texts() const;

    // Installs a new scripted seam as the program's seam and returns it.
    static ScriptedUiSeam *Install();
};
