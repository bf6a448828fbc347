#pragma once

#include "modbus/RequestCompletion.h"

#include <QString>
#include <functional>

class DbfQuery;
class LampIndicators;
class ParamPage;
class ParameterWalk;
class TInputBox;
struct EngineState;
struct WindowState;

// The replies to parameter reads and writes: the value goes into the modify dialog and
// into NOWDATA and MODIFY of the row the request was made for, whether the dialog is on
// screen or a table walk runs.
//
// The row: the walked row for a reply to read all or write all (whatever page is shown;
// the walk hands it over); otherwise the common parameter's row while the first page is
// shown (the common parameters panel opened the dialog there) and the row the dialog was
// opened for on the parameter page. A row whose code is not the parameter asked for is
// never written.
//
// The writes the modify dialog queues are this handler's own: it learns how each ended, so
// that a drive refusing a value with an exception reply gets the words for it.
class ParamReplies : public RequestOwner
{
public:
    ParamReplies(WindowState &shared, EngineState &engine, DbfQuery &query, ParamPage &page, TInputBox &dialog,
                 const ParameterWalk &walk);
    ~ParamReplies() override;
    ParamReplies(const ParamReplies &) = delete;
    ParamReplies &operator=(const ParamReplies &) = delete;

    // Shown page of the main window: 0 the first page, 1 the parameter page.
    std::function<int()> CurrentPageIndex;
    // The lamps of the first page; a refused write lights FAULT. May stay null.
    LampIndicators *lamps = nullptr;

    // The modify dialog's replies (the engine's route handlers).
    void ParameterReadReply();
    void ParameterWriteReply();
    // A walk's good reply to `request` for the table row `row`: the register word read, or
    // the row's value written.
    void StoreWalkedRead(int row, const QString &request, unsigned value);
    void StoreWalkedWrite(int row, const QString &request);

    // How a write of the modify dialog ended.
    void RequestEnded(const RequestCompletion &completion) override;

private:
    void StoreDialogWrite(const QString &request);
    // Writes MODIFY and NOWDATA of a row (or copies NOWDATA into MODIFY) and re-opens the
    // table (while a walk runs in fast polling, when the walk ends). False, with a hint,
    // when the row holds another parameter than `request`'s.
    bool StoreReply(int row, const QString &request, const QString &valueText, bool copyNowdata,
                    bool returnToCurrent);
    QString ValueText(const QString &request, unsigned value) const;
    int DialogRow() const;
    bool RowIsRequestedParameter() const;

    WindowState &m_shared;
    EngineState &m_engine;
    DbfQuery &m_query;
    ParamPage &m_page;
    TInputBox &m_dialog;
    const ParameterWalk &m_walk;
};
