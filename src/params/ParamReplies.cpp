#include "params/ParamReplies.h"

#include "base/DataError.h"
#include "dbf/DbfQuery.h"
#include "ui/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/InputBox.h"
#include "params/ParamPage.h"
#include "params/ParamRules.h"
#include "params/ReadWriteAll.h"

#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int FirstPage = 0;
constexpr int ParameterPage = 1;
constexpr unsigned NotReadable = 0xFFFF;
} // namespace

ParamReplies::ParamReplies(WindowState &shared, EngineState &engine, DbfQuery &query, ParamPage &page,
                           TInputBox &dialog, ReadWriteAll &walks)
    : m_shared(shared), m_engine(engine), m_query(query), m_page(page), m_dialog(dialog), m_walks(walks)
{
}

// A walk moves the query's current record while the dialog is open; the dialog's replies
// belong to the row it was opened for.
int ParamReplies::DialogRow() const
{
    if (m_dialog.paramRow >= 0)
        return m_dialog.paramRow;
    return m_query.isOpen() && !m_query.isEmpty() ? m_query.recNo() - 1 : 0;
}

void ParamReplies::ParameterReadReply()
{
    const unsigned value = m_engine.replyBytes[3] * 256u + m_engine.replyBytes[4];
    const std::optional<int> walkedRow = m_walks.TakeWalkRow(m_engine.lastRequest);
    if (value == NotReadable) {
        if (!walkedRow) {
            m_dialog.InputboxHint->setText(QStringLiteral("Hint: This parameter is not allowed to read!"));
            return;
        }
        if (m_engine.readAllActive)
            m_walks.EndReadAll();
        UiSeam::instance().information(&m_page, QStringLiteral("Warning! Inverter is in fault status!"));
        return;
    }

    const QString &request = m_engine.lastRequest;
    const int codeNumber =
        FrameCodec::HexTextToByte(request.mid(4, 2)) * 100 + FrameCodec::HexTextToByte(request.mid(6, 2));
    const int p = ParamDecimalPlaces(codeNumber, m_dialog.SeriesIndex());
    const QString text = RegisterToValue(value, p, m_shared.decimalSeparator);
    // The dialog shows the value of its own row, never one a walk passes.
    if (!walkedRow)
        m_dialog.UreadFunc->setText(text);

    int row = DialogRow();
    if (walkedRow)
        row = *walkedRow;
    else if (CurrentPageIndex() == FirstPage)
        row = m_shared.commonParamRow;
    try {
        if (!StoreReply(row, text, false, true))
            return;
    } catch (...) {
        if (walkedRow && m_engine.readAllActive)
            m_walks.EndReadAll(); // the next rows could not be stored either
        throw;
    }
    if (!walkedRow)
        m_dialog.InputboxHint->setText(QStringLiteral("Hint: Read successfully!"));
}

void ParamReplies::ParameterWriteReply()
{
    const std::optional<int> walkedRow = m_walks.TakeWalkRow(m_engine.lastRequest);
    if (walkedRow) {
        try {
            StoreReply(*walkedRow, QString(), true, true);
        } catch (...) {
            if (m_engine.writeAllActive)
                m_walks.EndWriteAll();
            throw;
        }
        return;
    }
    const int page = CurrentPageIndex();
    if (page != ParameterPage && page != FirstPage)
        return;
    // The first page's dialog belongs to a common parameter; the query is left on its
    // first record there.
    const bool commonParameter = page == FirstPage;
    const int row = commonParameter ? m_shared.commonParamRow : DialogRow();
    if (StoreReply(row, m_dialog.queuedWriteText(), false, !commonParameter))
        m_dialog.InputboxHint->setText(QStringLiteral("Hint: Modify successfully!"));
}

bool ParamReplies::StoreReply(int row, const QString &valueText, bool copyNowdata, bool returnToCurrent)
{
    const bool walkGoesOn = m_engine.readAllActive || m_engine.writeAllActive;
    if (!m_query.isOpen() || m_query.isEmpty())
        return true; // nothing to record the value in; the drive has it
    const int bookmark = m_query.bookmark();
    m_query.first();
    m_query.moveBy(row);

    const QString code = m_query.asText(QStringLiteral("CODE"));
    bool sameParameter = false;
    try {
        sameParameter = ParamRegisterAddress(code.mid(1, 3)).compare(m_engine.lastRequest.mid(4, 4),
                                                                    Qt::CaseInsensitive) == 0;
    } catch (const DataError &) {
        // a row without a parameter code holds no parameter
    }
    if (!sameParameter) {
        m_query.gotoBookmark(bookmark);
        m_dialog.InputboxHint->setText(
            QStringLiteral("Hint: The value was not stored: table row %1 holds %2, not the parameter asked for.")
                .arg(row + 1)
                .arg(code));
        return false;
    }

    m_query.edit();
    if (copyNowdata) {
        m_query.setValue(QStringLiteral("MODIFY"), m_query.value(QStringLiteral("NOWDATA")));
    } else {
        m_query.setValue(QStringLiteral("NOWDATA"), valueText);
        m_query.setValue(QStringLiteral("MODIFY"), valueText);
    }
    // In fast polling the walk's next request waits for this handler: the disk and the
    // grid catch up when the walk ends.
    if (walkGoesOn && m_engine.fastPolling) {
        m_query.postLeavingSync();
        m_page.reopenWhenWalkEnds();
    } else {
        m_query.post();
        m_page.reopenTable();
    }
    if (returnToCurrent)
        m_query.gotoBookmark(bookmark);
    return true;
}
