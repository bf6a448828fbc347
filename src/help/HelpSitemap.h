#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One entry of a help file's table of contents (.hhc) or index (.hhk): its shown name,
// the page it opens ("pages/log.html#counters", relative to the archive's root; empty
// for a heading without a page) and the entries nested under it.
struct SitemapEntry
{
    QString name;
    QString local;
    QList<SitemapEntry> children;
};

// Reads the sitemap HTML that help compilers use for both files: nested <UL> lists whose
// <LI> items each hold an <OBJECT type="text/sitemap"> with <param name="Name"> and
// <param name="Local">. Tags and attribute names are matched without regard to case;
// unbalanced lists are closed at the end. Entries without a name are dropped.
QList<SitemapEntry> ParseSitemap(const QByteArray &html);
