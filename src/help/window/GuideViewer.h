#pragma once

#include "help/ChmArchive.h"
#include "help/HelpSitemap.h"

#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <memory>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// Pages and pictures of a help file as the text browser asks for them. Pages are
// addressed as "chm:/path/page.html"; links inside a page resolve against its URL.
class ChmTextBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    ChmTextBrowser(const ChmArchive &archive, QWidget *parent = nullptr);

    static QUrl PageUrl(const QString &local);
    QVariant loadResource(int type, const QUrl &name) override;

private:
    const ChmArchive &m_archive;
};

// The user guide's window: table of contents and keyword index beside the page, with
// back, forward and home. It owns the opened help file.
class TGuideViewer : public QWidget
{
    Q_OBJECT
public:
    TGuideViewer(std::unique_ptr<ChmArchive> archive, QWidget *owner);

    QTreeWidget *Contents;
    QLineEdit *IndexFilter;
    QListWidget *Index;
    ChmTextBrowser *Page;
    QToolButton *BackButton;
    QToolButton *ForwardButton;
    QToolButton *HomeButton;

    void ShowPage(const QString &local);
    // The page now shown, as a path inside the help file ("/pages/log.html").
    QString CurrentPage() const;

private:
    void fillContents(QTreeWidgetItem *parent, const QList<SitemapEntry> &entries);
    void fillIndex(const QList<SitemapEntry> &entries);
    void filterIndex(const QString &text);
    void markCurrentPage(const QUrl &url);
    QList<SitemapEntry> readSitemap(const QString &file) const;

    std::unique_ptr<ChmArchive> m_archive;
    QTabWidget *m_tabs;
};
