#include "params/window/ParamReplies.h"

#include "base/DataError.h"
#include "dbf/DbfQuery.h"
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/EngineInterfaces.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/window/InputBox.h"
#include "params/window/ParamPage.h"
#include "params/ParamRules.h"
#include "params/ParameterWalk.h"

#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int FirstPage = 0;
constexpr int ParameterPage = 1;
} // namespace

ParamReplies::ParamReplies(WindowState &shared, EngineState &engine, DbfQuery &query, ParamPage &page,
                           TInputBox &dialog, const ParameterWalk &walk)
    : m_shared(shared), m_engine(engine), m_query(query), m_page(page), m_dialog(dialog), m_walk(walk)
{
    m_dialog.writeOwner = this;
}

ParamReplies::~ParamReplies()
{
    if (m_dialog.writeOwner == this)
        m_dialog.writeOwner = nullptr;
    m_engine.Withdraw(this);
}

// A walk moves the query's current record while the dialog is open; the dialog's replies
// belong to the row it was opened for.
int ParamReplies::DialogRow() const
{
    if (m_dialog.paramRow >= 0)
        return m_dialog.paramRow;
    return m_query.isOpen() && !m_query.isEmpty() ? m_query.recNo() - 1 : 0;
}

QString ParamReplies::ValueText(const QString &request, unsigned value) const
{
    const int codeNumber =
        FrameCodec::HexTextToByte(request.mid(4, 2)) * 100 + FrameCodec::HexTextToByte(request.mid(6, 2));
    const int p = ParamDecimalPlaces(codeNumber, m_dialog.SeriesIndex());
    return RegisterToValue(value, p, m_shared.decimalSeparator);
}

void ParamReplies::ParameterReadReply()
{
    const unsigned value = m_engine.replyBytes[3] * 256u + m_engine.replyBytes[4];
    if (value == NotReadableWord) {
        m_dialog.InputboxHint->setText(QStringLiteral("Hint: This parameter is not allowed to read!"));
        return;
    }
    const QString &request = m_engine.lastRequest;
    const QString text = ValueText(request, value);
    m_dialog.UreadFunc->setText(text);
    const int row = CurrentPageIndex() == FirstPage ? m_shared.commonParamRow : DialogRow();
    if (StoreReply(row, request, text, false, true))
        m_dialog.InputboxHint->setText(QStringLiteral("Hint: Read successfully!"));
}

void ParamReplies::ParameterWriteReply()
{
    StoreDialogWrite(m_engine.lastRequest);
}

void ParamReplies::RequestEnded(const RequestCompletion &completion)
{
    using Outcome = RequestCompletion::Outcome;
    if (completion.outcome == Outcome::GoodReply) {
        StoreDialogWrite(completion.request);
        return;
    }
    // The drive refused the value; the engine has counted the reply as faulty and put its
    // general hint up, which the refusal's own words replace. Nothing is stored.
    if (completion.outcome != Outcome::ExceptionReply || completion.reply.size() < 2
        || uint8_t(completion.reply[1]) != 0x86)
        return;
    if (const std::optional<QString> hint = WriteExceptionHint(completion.exceptionCode))
        m_dialog.InputboxHint->setText(*hint);
    if (lamps)
        lamps->SetLampColour(Lamp::Fault, LampColour::Red);
}

void ParamReplies::StoreDialogWrite(const QString &request)
{
    const int page = CurrentPageIndex();
    if (page != ParameterPage && page != FirstPage)
        return;
    // The first page's dialog belongs to a common parameter; the query is left on its
    // first record there.
    const bool commonParameter = page == FirstPage;
    const int row = commonParameter ? m_shared.commonParamRow : DialogRow();
    if (StoreReply(row, request, m_dialog.queuedWriteText(), false, !commonParameter))
        m_dialog.InputboxHint->setText(QStringLiteral("Hint: Modify successfully!"));
}

// The dialog shows the value of its own row, never one a walk passes.
void ParamReplies::StoreWalkedRead(int row, const QString &request, unsigned value)
{
    StoreReply(row, request, ValueText(request, value), false, true);
}

void ParamReplies::StoreWalkedWrite(int row, const QString &request)
{
    StoreReply(row, request, QString(), true, true);
}

bool ParamReplies::StoreReply(int row, const QString &request, const QString &valueText, bool copyNowdata,
                              bool returnToCurrent)
{
    const bool walkGoesOn = m_walk.running();
    if (!m_query.isOpen() || m_query.isEmpty())
        return true; // nothing to record the value in; the drive has it
    const int bookmark = m_query.bookmark();
    m_query.first();
    m_query.moveBy(row);

    const QString code = m_query.asText(QStringLiteral("CODE"));
    bool sameParameter = false;
    try {
        sameParameter = ParamRegisterAddress(code.mid(1, 3)).compare(request.mid(4, 4),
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
    // The drive and the row agree now: a mark of a walk that did not get to it goes.
    m_page.clearRowNotRead(row);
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
