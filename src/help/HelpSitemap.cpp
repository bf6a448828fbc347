/*
 * Turns the HTML of a help sitemap into a tree of SitemapEntry by scanning only its ul, object and
 * param tags with regular expressions, with no full HTML parse. An object of type text/sitemap
 * starts an entry, its param tags fill in the name and the local path, and its closing tag appends
 * the entry to the innermost open list; ul tags move that list down and back up.
 */
#include "help/HelpSitemap.h"

#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <optional>

namespace {

QString decodeEntities(const QString &text)
{
    // Only text with '&' can hold an entity, so the HTML conversion is skipped otherwise; "A &amp;
    // B" becomes "A & B".
    if (!text.contains(QLatin1Char('&')))
        return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

QString attribute(const QString &attributes, const QString &wanted)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re"));
    // The first attribute whose name matches, ignoring case, decides; its value may be
    // double-quoted, single-quoted or bare.
    for (auto it = pattern.globalMatch(attributes); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1).compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        // Only one of the three value groups takes part in a match; capturedStart tells an empty
        // quoted value from a group that did not take part.
        for (int group = 2; group <= 4; ++group)
            if (match.capturedStart(group) >= 0)
                return decodeEntities(match.captured(group));
        return QString();
    }
    return QString();
}

} // namespace

QList<SitemapEntry> ParseSitemap(const QByteArray &html)
{
    static const QRegularExpression tagPattern(QStringLiteral(R"(<\s*(/?)\s*(ul|object|param)\b([^>]*)>)"),
                                               QRegularExpression::CaseInsensitiveOption);
    QList<SitemapEntry> root;
    // The lists now open, innermost last. Each points into root or into the children
    // of an entry of the list before it; entries are only appended to the innermost
    // list, so the pointers of the outer lists stay valid.
    QList<QList<SitemapEntry> *> open;
    std::optional<SitemapEntry> entry;

    const QString text = QString::fromUtf8(html);
    for (auto it = tagPattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch tag = it.next();
        const bool closing = !tag.captured(1).isEmpty();
        const QString name = tag.captured(2).toLower();
        const QString attributes = tag.captured(3);
        if (name == QLatin1String("ul")) {
            if (closing) {
                // A stray closing ul with no list open is ignored.
                if (!open.isEmpty())
                    open.removeLast();
            } else if (open.isEmpty()) {
                open.append(&root);
            } else {
                QList<SitemapEntry> *current = open.last();
                // A ul with no entry before it in the current list has nothing to nest under, so
                // its entries join the current list.
                open.append(current->isEmpty() ? current : &current->last().children);
            }
        } else if (name == QLatin1String("object")) {
            if (!closing) {
                if (attribute(attributes, QStringLiteral("type")).compare(QLatin1String("text/sitemap"),
                                                                          Qt::CaseInsensitive)
                    == 0)
                    entry = SitemapEntry();
            } else if (entry) {
                if (!entry->name.isEmpty())
                    (open.isEmpty() ? root : *open.last()).append(*entry);
                entry.reset();
            }
        } else if (entry && !closing) { // <param>
            const QString field = attribute(attributes, QStringLiteral("name"));
            const QString value = attribute(attributes, QStringLiteral("value"));
            // Only the first Name and the first Local of an entry count; later ones are ignored.
            if (field.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && entry->name.isEmpty())
                entry->name = value;
            else if (field.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0 && entry->local.isEmpty())
                entry->local = value;
        }
    }
    return root;
}
