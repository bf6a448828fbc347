/*
 * Shows a compiled help archive in its own window. ChmTextBrowser serves every page and picture
 * from the archive under the chm scheme. TGuideViewer fills the contents tree and keyword index
 * from the archive's sitemap files and turns clicks into ShowPage calls. Each item stores the
 * sitemap's relative local path under kLocalRole; ShowPage and PageUrl turn it into a chm URL,
 * which the browser loads through loadResource. Every source change then runs markCurrentPage,
 * which selects the matching contents entry. The viewer owns the archive; the browser only keeps a
 * reference to it.
 */
#include "help/window/GuideViewer.h"

#include "help/JpegImage.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kScheme = QStringLiteral("chm");
// Item data role that holds each entry's local path. An empty value marks a heading that opens no
// page.
constexpr int kLocalRole = Qt::UserRole;

// Decides by file extension alone. Other picture types are returned as raw bytes for the document
// to decode itself.
bool isJpeg(const QString &path)
{
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

// The path comes from a link or from the archive and is placed inside HTML, so it is escaped
// first.
QString missingPage(const QString &path)
{
    return QStringLiteral("<html><body><h2>Page not found</h2><p>The user guide has no page %1. "
                          "The guide file may be damaged; reinstall the program to restore it.</p></body></html>")
        .arg(path.toHtmlEscaped());
}

QToolButton *navigationButton(const QString &caption, QStyle::StandardPixmap icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(caption);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return button;
}

} // namespace

ChmTextBrowser::ChmTextBrowser(const ChmArchive &archive, QWidget *parent) : QTextBrowser(parent), m_archive(archive)
{
    // Links are followed here: pages inside the guide in this window, web and mail links
    // by the desktop.
    setOpenLinks(false);
    // With openLinks off, anchorClicked is the only route a link takes. chm links go to setSource,
    // so they enter the browser's history; all other links open outside the window.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        if (url.scheme() == kScheme)
            setSource(url);
        else
            QDesktopServices::openUrl(url);
    });
}

// Turns a relative sitemap path into an absolute chm URL and keeps the fragment. For example,
// "pages/log.html#counters" becomes chm:/pages/log.html#counters. A slash is always put in front,
// so callers must strip their own leading slashes first, as ShowPage does.
QUrl ChmTextBrowser::PageUrl(const QString &local)
{
    QUrl relative(local);
    QUrl url;
    url.setScheme(kScheme);
    url.setPath(QLatin1Char('/') + relative.path());
    url.setFragment(relative.fragment());
    return url;
}

QVariant ChmTextBrowser::loadResource(int type, const QUrl &name)
{
    QUrl url = name;
    // Relative names come from links and pictures inside a page. They resolve against the
    // document's own URL when that is a chm URL, and otherwise against the browser's source. For
    // example, "img/a.jpg" on chm:/pages/log.html becomes chm:/pages/img/a.jpg.
    if (url.isRelative()) {
        const QUrl base(document()->metaInformation(QTextDocument::DocumentUrl));
        url = (base.scheme() == kScheme ? base : source()).resolved(name);
    }
    // Anything outside the archive, such as a web address, yields no resource.
    if (url.scheme() != kScheme)
        return QVariant();
    const QString path = url.path();
    const std::optional<QByteArray> bytes = m_archive.read(path);
    // A page the archive lacks is replaced by an explanatory page instead of a blank one. Missing
    // pictures and other resources simply give an empty QVariant.
    if (type == QTextDocument::HtmlResource)
        return bytes ? QVariant(*bytes) : QVariant(missingPage(path));
    if (!bytes)
        return QVariant();
    // JPEG pictures are decoded here; a failure gives an empty QVariant. Every other resource type
    // is handed back as its bytes.
    if (type == QTextDocument::ImageResource && isJpeg(path)) {
        QString error;
        const QImage image = DecodeJpeg(*bytes, &error);
        return image.isNull() ? QVariant() : QVariant(image);
    }
    return *bytes;
}

TGuideViewer::TGuideViewer(std::unique_ptr<ChmArchive> archive, QWidget *owner)
    : QWidget(owner, Qt::Window), m_archive(std::move(archive))
{
    // The window deletes itself when closed, and the archive it owns goes with it. HelpMenu's
    // QPointer then reads null, and the next request builds a new viewer.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString title = m_archive->system().title;
    // The archive's own title is used when it has one.
    setWindowTitle(title.isEmpty() ? QStringLiteral("KVT User Guide") : title);
    resize(960, 680);

    BackButton = navigationButton(QStringLiteral("Back"), QStyle::SP_ArrowBack, this);
    ForwardButton = navigationButton(QStringLiteral("Forward"), QStyle::SP_ArrowForward, this);
    HomeButton = navigationButton(QStringLiteral("Home"), QStyle::SP_DirHomeIcon, this);
    BackButton->setEnabled(false);
    ForwardButton->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BackButton);
    buttons->addWidget(ForwardButton);
    buttons->addWidget(HomeButton);
    buttons->addStretch(1);

    m_tabs = new QTabWidget(this);
    Contents = new QTreeWidget(m_tabs);
    Contents->setHeaderHidden(true);
    m_tabs->addTab(Contents, QStringLiteral("Contents"));
    auto *indexPage = new QWidget(m_tabs);
    IndexFilter = new QLineEdit(indexPage);
    IndexFilter->setPlaceholderText(QStringLiteral("Type a keyword"));
    IndexFilter->setClearButtonEnabled(true);
    Index = new QListWidget(indexPage);
    auto *indexLayout = new QVBoxLayout(indexPage);
    indexLayout->setContentsMargins(0, 0, 0, 0);
    indexLayout->addWidget(IndexFilter);
    indexLayout->addWidget(Index);
    m_tabs->addTab(indexPage, QStringLiteral("Index"));

    Page = new ChmTextBrowser(*m_archive, this);
    auto *splitter = new QSplitter(this);
    splitter->addWidget(m_tabs);
    splitter->addWidget(Page);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 700});

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);

    // Both sitemaps are optional. A missing file name or an unreadable file gives an empty list,
    // which leaves the tree or index empty.
    fillContents(nullptr, readSitemap(m_archive->system().contentsFile));
    Contents->expandAll();
    fillIndex(readSitemap(m_archive->system().indexFile));
    // Index is tab 1 because Contents was added first. An index with no page entries removes the
    // tab entirely.
    if (Index->count() == 0)
        m_tabs->removeTab(1);

    // The back and forward buttons start disabled and then follow the browser's
    // history-availability signals.
    connect(BackButton, &QToolButton::clicked, Page, &QTextBrowser::backward);
    connect(ForwardButton, &QToolButton::clicked, Page, &QTextBrowser::forward);
    connect(HomeButton, &QToolButton::clicked, this, [this] { ShowPage(m_archive->startPage()); });
    connect(Page, &QTextBrowser::backwardAvailable, BackButton, &QToolButton::setEnabled);
    connect(Page, &QTextBrowser::forwardAvailable, ForwardButton, &QToolButton::setEnabled);
    // sourceChanged fires on every navigation, including link clicks and history moves, so the
    // tree selection stays in step with the page.
    connect(Page, &QTextBrowser::sourceChanged, this, &TGuideViewer::markCurrentPage);
    // Both a click and activation open the entry. Headings with an empty local path are ignored.
    connect(Contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        const QString local = item->data(0, kLocalRole).toString();
        if (!local.isEmpty())
            ShowPage(local);
    });
    connect(Contents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        const QString local = item->data(0, kLocalRole).toString();
        if (!local.isEmpty())
            ShowPage(local);
    });
    connect(IndexFilter, &QLineEdit::textChanged, this, &TGuideViewer::filterIndex);
    // Enter in the filter opens the first visible index entry, in list order. Nothing happens when
    // no entry is visible.
    connect(IndexFilter, &QLineEdit::returnPressed, this, [this] {
        for (int row = 0; row < Index->count(); ++row)
            if (!Index->item(row)->isHidden()) {
                ShowPage(Index->item(row)->data(kLocalRole).toString());
                return;
            }
    });
    connect(Index, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { ShowPage(item->data(kLocalRole).toString()); });
    connect(Index, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { ShowPage(item->data(kLocalRole).toString()); });

    // The start page is shown last, after sourceChanged is connected, so the first page is already
    // marked in the contents.
    ShowPage(m_archive->startPage());
}

void TGuideViewer::ShowPage(const QString &local)
{
    QString relative = local;
    // Strips every leading slash, because PageUrl adds exactly one. For example, "//pages/a.html"
    // becomes chm:/pages/a.html.
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    Page->setSource(ChmTextBrowser::PageUrl(relative));
}

QString TGuideViewer::CurrentPage() const
{
    // The path only, without any fragment.
    return Page->source().path();
}

QList<SitemapEntry> TGuideViewer::readSitemap(const QString &file) const
{
    if (file.isEmpty())
        return {};
    const std::optional<QByteArray> html = m_archive->read(file);
    // An unreadable sitemap gives an empty list rather than an error.
    return html ? ParseSitemap(*html) : QList<SitemapEntry>();
}

void TGuideViewer::fillContents(QTreeWidgetItem *parent, const QList<SitemapEntry> &entries)
{
    for (const SitemapEntry &entry : entries) {
        // Top-level entries go straight into the tree, and the recursion keeps the sitemap's
        // nesting under each item.
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Contents);
        item->setText(0, entry.name);
        item->setData(0, kLocalRole, entry.local);
        fillContents(item, entry.children);
    }
}

void TGuideViewer::fillIndex(const QList<SitemapEntry> &entries)
{
    for (const SitemapEntry &entry : entries) {
        // The index is flattened: nested entries become items at one level. Headings without a
        // page are dropped, but their children are still visited.
        if (!entry.local.isEmpty()) {
            auto *item = new QListWidgetItem(entry.name, Index);
            item->setData(kLocalRole, entry.local);
        }
        fillIndex(entry.children);
    }
}

void TGuideViewer::filterIndex(const QString &text)
{
    // The text is trimmed first. An empty filter matches every item, since every string contains
    // the empty string, so clearing the field shows the whole list.
    const QString wanted = text.trimmed();
    for (int row = 0; row < Index->count(); ++row) {
        QListWidgetItem *item = Index->item(row);
        item->setHidden(!item->text().contains(wanted, Qt::CaseInsensitive));
    }
}

void TGuideViewer::markCurrentPage(const QUrl &url)
{
    // Follow the page in the table of contents, also when it was reached by a link.
    const QString path = url.path();
    QTreeWidgetItem *best = nullptr;
    // Walks the whole tree in order, comparing paths without regard to case. A match whose
    // fragment is also equal wins at once; otherwise the first path match is kept. So
    // chm:/pages/log.html#counters selects the entry with that fragment if one exists, and
    // otherwise the first entry for log.html.
    for (QTreeWidgetItemIterator it(Contents); *it; ++it) {
        const QUrl entryUrl = ChmTextBrowser::PageUrl((*it)->data(0, kLocalRole).toString());
        if (entryUrl.path().compare(path, Qt::CaseInsensitive) != 0)
            continue;
        if (entryUrl.fragment() == url.fragment()) {
            best = *it;
            break;
        }
        if (!best)
            best = *it;
    }
    if (!best)
        return;
    // The tree's signals are blocked while the selection moves, so no connected handler reacts to
    // a selection made by code.
    const QSignalBlocker quiet(Contents);
    Contents->setCurrentItem(best);
}
