/*
 * Turns a click on one of the six common parameter fields into a prepared modify dialog. The event
 * filter maps the clicked edit to its index in Fields. When a drive series is selected, FieldClick
 * finds that parameter's row by code. It then puts the code, limits and value into the shared
 * window state and opens the dialog modally.
 */
#include "drive/window/CommonParams.h"

#include "dbf/DbfQuery.h"
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/FrameCodec.h"
#include "params/window/InputBox.h"
#include "params/window/ParamPage.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

CommonParams::CommonParams(WindowState &shared, DbfQuery &query, ParamPage &page, TInputBox &dialog,
                           QList<QLineEdit *> edits, QObject *parent)
    : QObject(parent), m_shared(shared), m_query(query), m_page(page), m_dialog(dialog), m_edits(std::move(edits))
{
    // The order of the edits must match Fields, since the index of the clicked edit chooses the
    // parameter.
    for (QLineEdit *edit : std::as_const(m_edits))
        edit->installEventFilter(this);
}

bool CommonParams::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const qsizetype field = m_edits.indexOf(static_cast<QLineEdit *>(watched));
        if (field >= 0)
            FieldClick(int(field));
    }
    // The event is passed on, so the edit still handles the click as usual.
    return QObject::eventFilter(watched, event);
}

std::optional<int> CommonParams::FindParameterRow(const DbfQuery &query, const QString &codeChars)
{
    if (!query.isOpen())
        return std::nullopt;
    for (int row = 0; row < query.recordCount(); ++row) {
        const QString code = query.textAt(row, QStringLiteral("CODE")).trimmed();
        // After trimming, the code must be exactly four characters, and its first one is not
        // compared: "F113" and "f113" match "113", while "F1130" does not.
        if (code.size() == 4 && code.mid(1).compare(codeChars, Qt::CaseInsensitive) == 0)
            return row;
    }
    return std::nullopt;
}

void CommonParams::FieldClick(int field)
{
    const QString codeChars = QString::fromLatin1(Fields[field].codeChars);
    std::optional<int> row;
    // An unset callback counts as no series selected.
    if (DriveSeriesSelected && DriveSeriesSelected()) {
        row = FindParameterRow(m_query, codeChars);
        if (!row) {
            // Any other row would read or write another parameter of the drive.
            UiSeam::instance().information(
                m_edits[field], QStringLiteral("The parameter table shown has no row for F%1 (\"%2\"), so it cannot be "
                                               "read or modified from here. Open the drive series' table again or "
                                               "import a table that holds F%1.")
                                    .arg(codeChars, QLatin1String(Fields[field].caption)));
            return;
        }
    }
    m_shared.currentParamCode = codeChars;
    if (row) {
        m_shared.commonParamRow = *row;
        PrepareRow(*row);
    } else {
        // Without a series no row tells the limits; those of the row selected last belong
        // to another parameter.
        m_shared.currentParamMin.clear();
        m_shared.currentParamMax.clear();
        m_dialog.Label3->setText(QStringLiteral("Please input data"));
        m_dialog.ParamName->setText(QStringLiteral("F%1  %2").arg(codeChars, QLatin1String(Fields[field].caption)));
    }
    QLineEdit *edit = m_edits[field];
    m_shared.decimalSeparator = DecimalSeparator::ReadDecimalSeparator();
    QString value = edit->text();
    // A value stored with ',' reads as "50,00" and becomes "50.00" when '.' is the current
    // separator; the edit shows the converted text as well.
    if (!m_shared.storedDecimalSeparator.isEmpty())
        value.replace(m_shared.storedDecimalSeparator, m_shared.decimalSeparator);
    m_shared.currentParamValue = value;
    edit->setText(value);
    m_dialog.InputboxHint->setText(QStringLiteral("Hint:"));
    m_dialog.ShowModal();
}

// Loads the row's limits, code and range label without showing the dialog, and leaves
// the grid where it was.
void CommonParams::PrepareRow(int row)
{
    // moveBy counts from the first record, which matches the row numbers that FindParameterRow
    // gives; the bookmark puts the grid back afterwards.
    const int bookmark = m_query.bookmark();
    m_query.first();
    m_query.moveBy(row);
    // The flag is set before the selection is made so that SelectParameterRow sees it.
    m_shared.silentRowSelect = true;
    m_page.SelectParameterRow();
    m_query.gotoBookmark(bookmark);
}
