#pragma once

#include "params/LimitReads.h"

#include <QDialog>
#include <functional>

struct EngineState;
struct WindowState;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The parameter modify dialog ("Input Box"): reads the parameter of the row last selected
// from the drive or writes a new value to it. It only fills the request slots; the send
// timer sends them and the reply handlers fill `UreadFunc` and the hint line, also while
// the dialog is open. It lives from start-up to exit.
class TInputBox : public QDialog
{
    Q_OBJECT
public:
    TInputBox(WindowState &shared, EngineState &engine, QWidget *parent = nullptr);

    QLineEdit *UmodifyFunc;
    QPushButton *Button1;
    QGroupBox *GroupBox1;
    QLabel *InputboxHint;
    QPushButton *Button3;
    QPushButton *Button4;
    QLineEdit *UreadFunc;
    QLabel *Label1;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    // The parameter being edited: its code and name ("F113  Target frequency").
    QLabel *ParamName;

    // Table row (from 0) of the parameter the dialog was last opened for; -1 before that.
    // Its replies are stored there, wherever a table walk has moved the grid meanwhile.
    int paramRow = -1;

    // The slave address box of the first page and the selected drive series.
    std::function<QString()> MachineIdText;
    std::function<int()> SeriesIndex;

    // Told how each write queued here ended (the reply handlers); null: a good reply goes to
    // the engine's route handlers.
    RequestOwner *writeOwner = nullptr;

    // Shows the range line for the limits of `m_shared` and, where a limit names another
    // parameter, starts reading that parameter from the drive; the line gets the values
    // when they come.
    void ShowRange();

    // The value text of the last write queued here, stored by the write reply. It is kept
    // apart from the edit so that a reply arriving after the dialog was closed (which
    // empties the edit) still records the value that was written.
    QString queuedWriteText() const { return m_queuedWriteText; }

    // Puts the value handed to the dialog into the edit; runs each time the dialog is
    // shown or another window of the program gives it the focus back.
    void FormActivate();
    // "read": queues the read of the parameter `currentParamCode`.
    void Button4Click();
    // "Modify": checks the value, brings it to the parameter's decimals and queues the write.
    void Button1Click();
    // "Close": empties both edits and the hint line and closes. Escape and the title bar's
    // close take the same way (reject).
    void Button3Click();
    bool UmodifyFuncKeyPress(QChar key) const;

    // Shows the dialog modally over its parent, after starting the reads of its limits.
    void ShowModal();

protected:
    void reject() override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowState &m_shared;
    EngineState &m_engine;
    QString m_queuedWriteText;
    // The limits the range line was shown for, and the reads of those set by other parameters.
    QString m_rangeMin;
    QString m_rangeMax;
    LimitReads m_limitReads;
    // The dialog lost the focus to another window of the program, not to another program.
    bool m_leftForOwnWindow = false;
};
