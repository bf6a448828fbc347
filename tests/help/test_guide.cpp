/*
 * Tests for the compiled help guide: the built CHM read through ChmArchive, the #SYSTEM record and
 * sitemap parsers, the TGuideViewer window, and the help menu entries of the main window. Archive
 * tests check the page list, that every contents and index entry reaches a page, and that missing,
 * foreign, truncated or circular files are refused. Viewer tests navigate by emitting the widgets'
 * own signals. Menu tests run the full main window over a TempProgramFolder while the scripted
 * seam records messages.
 */
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "help/ChmArchive.h"
#include "help/window/GuideViewer.h"
#include "help/window/HelpMenu.h"
#include "help/HelpSitemap.h"
#include "support/TempDataFolder.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QtEndian>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace {

const QString kBuiltGuide = QStringLiteral(KV_SEED_DATA_DIR "/TornikUserGuide.CHM");

// Walks depth first and appends in order. An entry without a local is skipped, but its children
// are still walked.
void collectLocals(const QList<SitemapEntry> &entries, QStringList *locals)
{
    for (const SitemapEntry &entry : entries) {
        if (!entry.local.isEmpty())
            locals->append(entry.local);
        collectLocals(entry.children, locals);
    }
}

// An ASSERT failing in a void helper returns only from the helper; the calling test carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives an empty array when the file cannot be opened, which the callers then assert against.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ScriptedSeamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    ScriptedUiSeam *seam = nullptr;
};

} // namespace

TEST(UserGuideFile, IsBuiltAndListsItsPages)
{
    ChmArchive guide;
    QString error;
    ASSERT_TRUE(guide.open(kBuiltGuide, &error)) << error.toStdString();
    const QStringList pages = guide.pages();
    for (const char *page : {"/index.html", "/start.html", "/connect.html", "/protocol.html", "/window.html",
                             "/drivepage.html", "/scan.html", "/params.html", "/readwriteall.html", "/functionfiles.html",
                             "/sequences.html", "/clone.html", "/workbooks.html", "/log.html", "/checksum.html",
                             "/troubleshooting.html", "/messages.html"})
        EXPECT_TRUE(pages.contains(QString::fromLatin1(page))) << page;
    EXPECT_TRUE(guide.files().contains(QStringLiteral("/about.jpg")));
    EXPECT_EQ(guide.system().title, QStringLiteral("KVT User Guide"));
    EXPECT_EQ(guide.startPage(), QStringLiteral("/index.html"));
}

TEST(UserGuideFile, EveryContentsAndIndexEntryOpensAPageOfTheGuide)
{
    ChmArchive guide;
    QString error;
    ASSERT_TRUE(guide.open(kBuiltGuide, &error));
    QStringList locals;
    // value_or turns a missing contents or index file into an empty list, which the size asserts
    // below then fail on.
    const QList<SitemapEntry> contents = ParseSitemap(guide.read(guide.system().contentsFile).value_or(QByteArray()));
    const QList<SitemapEntry> index = ParseSitemap(guide.read(guide.system().indexFile).value_or(QByteArray()));
    ASSERT_GE(contents.size(), 10);
    ASSERT_GE(index.size(), 20);
    collectLocals(contents, &locals);
    collectLocals(index, &locals);
    for (const QString &local : locals) {
        // For a local such as "connect.html#permissions", read takes only the URL's path. The
        // fragment must then appear as a name anchor in that page.
        const QUrl url = ChmTextBrowser::PageUrl(local);
        const QByteArray page = guide.read(url.path()).value_or(QByteArray());
        ASSERT_FALSE(page.isEmpty()) << local.toStdString();
        if (!url.fragment().isEmpty()) {
            EXPECT_TRUE(page.contains("name=\"" + url.fragment().toUtf8() + "\"")) << local.toStdString();
        }
    }
}

TEST(ChmArchiveOpen, RefusesMissingForeignAndTruncatedFiles)
{
    QTemporaryDir dir;
    ChmArchive archive;
    QString error;
    EXPECT_FALSE(archive.open(dir.filePath(QStringLiteral("absent.CHM")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not exist")));

    const QString foreign = dir.filePath(QStringLiteral("foreign.CHM"));
    writeFile(foreign, QByteArray("This is a text file, not a compiled help file.\n").repeated(50));
    EXPECT_FALSE(archive.open(foreign, &error));
    EXPECT_FALSE(archive.isOpen());

    const QByteArray whole = readFile(kBuiltGuide);
    ASSERT_FALSE(whole.isEmpty());
    // Keeps 0 bytes, 64 bytes, a tenth and a half of the guide; every cut must be refused.
    for (const qsizetype keep : {qsizetype(0), qsizetype(64), whole.size() / 10, whole.size() / 2}) {
        const QString truncated = dir.filePath(QStringLiteral("cut%1.CHM").arg(keep));
        writeFile(truncated, whole.left(keep));
        EXPECT_FALSE(archive.open(truncated, &error)) << "kept " << keep << " bytes";
    }
    // After only failed opens the archive has nothing to read.
    EXPECT_FALSE(archive.read(QStringLiteral("/index.html")).has_value());
}

// A listing chunk whose "next" number points back at itself held the help library in an
// endless loop when the guide was opened (found by fuzzing); such a guide is refused.
TEST(ChmArchiveOpen, RefusesAGuideWhoseDirectoryPointsInACircle)
{
    QByteArray guide = readFile(kBuiltGuide);
    ASSERT_GT(guide.size(), 0x100);
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(guide.constData() + at); };
    // The directory offset is the 64-bit value at 0x48, and its block must start with "ITSP".
    const qsizetype directory = qsizetype(qFromLittleEndian<quint64>(guide.constData() + 0x48));
    ASSERT_EQ(guide.mid(directory, 4), "ITSP");
    // The first chunk lies at the directory offset plus the word at 0x08. The chunk size is at
    // 0x10, and the chunk number at 0x20 picks the listing chunk. Its byte offset is chunks +
    // number × size, and it must start with "PMGL".
    const qsizetype chunks = directory + u32(directory + 0x08);
    const quint32 chunkBytes = u32(directory + 0x10);
    const quint32 head = u32(directory + 0x20);
    const qsizetype listing = chunks + qsizetype(head) * chunkBytes;
    ASSERT_EQ(guide.mid(listing, 4), "PMGL");
    // Writes the chunk's own number into its field at 0x10, the "next" number, so it points at
    // itself.
    qToLittleEndian<quint32>(head, guide.data() + listing + 0x10);

    QTemporaryDir dir;
    const QString looping = dir.filePath(QStringLiteral("looping.CHM"));
    writeFile(looping, guide);
    ChmArchive archive;
    QString error;
    EXPECT_FALSE(archive.open(looping, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("points in a circle"))) << error.toStdString();
    // The same archive object still opens the intact guide after refusing the looping one.
    EXPECT_TRUE(archive.open(kBuiltGuide, &error)) << error.toStdString();
}

TEST(ChmSystemRecord, ReadsKnownCodesAndStopsAtARecordRunningPastTheEnd)
{
    // After the leading four bytes, each record is a little-endian 16-bit code, a 16-bit length
    // and the data. record(2, "index.html") appends 02 00 0B 00 and then 11 bytes: 10 characters
    // plus the terminating zero.
    QByteArray system("\x03\x00\x00\x00", 4);
    auto record = [&system](quint16 code, const QByteArray &text) {
        const QByteArray data = text + '\0';
        system.append(char(code & 0xFF)).append(char(code >> 8));
        system.append(char(data.size() & 0xFF)).append(char(data.size() >> 8));
        system.append(data);
    };
    record(9, "compiler name");
    record(2, "index.html");
    record(0, "contents.hhc");
    record(3, "Title");
    // The code 1 record is cut short, so parsing stops and the index file stays empty while the
    // earlier codes are kept.
    system.append("\x01\x00\xFF\x00index", 9); // claims 255 bytes, has 5
    const ChmSystemInfo info = ParseChmSystem(system);
    EXPECT_EQ(info.defaultTopic, QStringLiteral("index.html"));
    EXPECT_EQ(info.contentsFile, QStringLiteral("contents.hhc"));
    EXPECT_EQ(info.title, QStringLiteral("Title"));
    EXPECT_TRUE(info.indexFile.isEmpty());
    // Input holding only two bytes gives an empty record set without reading past the end.
    EXPECT_TRUE(ParseChmSystem(QByteArray("\x03\x00", 2)).defaultTopic.isEmpty());
}

TEST(Sitemap, ReadsNestedListsWhateverTheCaseAndDecodesEntities)
{
    // Mixes upper- and lower-case tags and parameter names, single and missing quotes, an entity,
    // a nameless entry, an unclosed list, and a site properties object that is not an entry.
    const QByteArray html = R"(<html><body>
<object type="text/site properties"><param name="Window Styles" value="0x800025"></object>
<UL>
 <LI><OBJECT type="text/sitemap"><param name="Name" value="Top"><param name="Local" value="top.html"></OBJECT>
 <ul>
  <li><object TYPE='text/sitemap'><PARAM NAME=name VALUE="R&amp;W page"><param name="local" value="rw.html#grid"></object>
  <li><object type="text/sitemap"><param name="Local" value="nameless.html"></object>
 </ul>
 <LI><OBJECT type="text/sitemap"><param name="Name" value="Second"><param name="Local" value="second.html"></OBJECT>
 <UL><LI><OBJECT type="text/sitemap"><param name="Name" value="Unclosed"><param name="Local" value="u.html"></OBJECT>
</body></html>)";
    const QList<SitemapEntry> entries = ParseSitemap(html);
    // Only two entries sit at the top level. Under Top, the nameless entry is dropped, leaving one
    // child of the two list items.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, QStringLiteral("Top"));
    ASSERT_EQ(entries[0].children.size(), 1);
    EXPECT_EQ(entries[0].children[0].name, QStringLiteral("R&W page"));
    EXPECT_EQ(entries[0].children[0].local, QStringLiteral("rw.html#grid"));
    EXPECT_EQ(entries[1].local, QStringLiteral("second.html"));
    ASSERT_EQ(entries[1].children.size(), 1);
    // The unclosed nested list still belongs to Second, the entry before it.
    EXPECT_EQ(entries[1].children[0].name, QStringLiteral("Unclosed"));
    EXPECT_TRUE(ParseSitemap("<ul><li>no objects</ul>").isEmpty());
}

class GuideViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The viewer takes the archive over. If the ASSERT stops SetUp first, viewer stays nullptr
        // and the delete in TearDown does nothing.
        auto archive = std::make_unique<ChmArchive>();
        QString error;
        ASSERT_TRUE(archive->open(kBuiltGuide, &error));
        viewer = new TGuideViewer(std::move(archive), nullptr);
        viewer->show();
    }
    void TearDown() override { delete viewer; }

    // Iterates every level of the tree and returns the first item whose column 0 text matches.
    QTreeWidgetItem *contentsItem(const QString &name) const
    {
        for (QTreeWidgetItemIterator it(viewer->Contents); *it; ++it)
            if ((*it)->text(0) == name)
                return *it;
        return nullptr;
    }

    TGuideViewer *viewer = nullptr;
};

TEST_F(GuideViewerTest, OpensAtTheStartPageWithContentsAndIndex)
{
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("KVT User Guide"));
    EXPECT_EQ(viewer->CurrentPage(), QStringLiteral("/index.html"));
    EXPECT_TRUE(viewer->Page->toPlainText().contains(QStringLiteral("Korvan Veltaro user guide")));
    ASSERT_NE(contentsItem(QStringLiteral("Connecting a drive")), nullptr);
    EXPECT_NE(contentsItem(QStringLiteral("Port names on Linux")), nullptr);
    EXPECT_GT(viewer->Index->count(), 20);
}

TEST_F(GuideViewerTest, ContentsIndexAndLinksNavigateAndBackReturns)
{
    QTreeWidgetItem *item = contentsItem(QStringLiteral("Troubleshooting"));
    ASSERT_NE(item, nullptr);
    emit viewer->Contents->itemClicked(item, 0);
    EXPECT_EQ(viewer->CurrentPage(), QStringLiteral("/troubleshooting.html"));
    EXPECT_TRUE(viewer->Page->toPlainText().contains(QStringLiteral("Every request times out")));

    // A link inside the page, relative to it, as a click on it delivers it.
    emit viewer->Page->anchorClicked(viewer->Page->source().resolved(QUrl(QStringLiteral("connect.html#permissions"))));
    EXPECT_EQ(viewer->CurrentPage(), QStringLiteral("/connect.html"));
    EXPECT_TRUE(viewer->Page->toPlainText().contains(QStringLiteral("dialout")));
    // The contents follow the page reached by the link, down to its section.
    ASSERT_NE(viewer->Contents->currentItem(), nullptr);
    EXPECT_EQ(viewer->Contents->currentItem()->text(0), QStringLiteral("Permission to use the port"));

    EXPECT_TRUE(viewer->BackButton->isEnabled());
    viewer->BackButton->click();
    EXPECT_EQ(viewer->CurrentPage(), QStringLiteral("/troubleshooting.html"));

    viewer->IndexFilter->setText(QStringLiteral("dialout"));
    QListWidgetItem *keyword = nullptr;
    // The filter hides non-matching keywords, so exactly one visible row must remain.
    for (int row = 0; row < viewer->Index->count(); ++row)
        if (!viewer->Index->item(row)->isHidden()) {
            EXPECT_EQ(keyword, nullptr) << "only one keyword matches";
            keyword = viewer->Index->item(row);
        }
    ASSERT_NE(keyword, nullptr);
    emit viewer->Index->itemActivated(keyword);
    EXPECT_EQ(viewer->CurrentPage(), QStringLiteral("/connect.html"));
}

TEST_F(GuideViewerTest, PicturesComeFromTheGuideAndMissingPagesSaySo)
{
    // A relative picture name is loaded from the guide's files; afterwards the document holds it
    // as a resource.
    const QVariant picture = viewer->Page->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("about.jpg")));
    ASSERT_EQ(picture.typeId(), QMetaType::QImage);
    EXPECT_EQ(picture.value<QImage>().size(), QSize(400, 177));
    EXPECT_TRUE(viewer->Page->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("about.jpg"))).isValid());

    // A page the guide lacks shows a text naming it with a leading slash instead of failing.
    viewer->ShowPage(QStringLiteral("no-such-page.html"));
    EXPECT_TRUE(viewer->Page->toPlainText().contains(QStringLiteral("no page /no-such-page.html")));
}

class HelpMenuTest : public ScriptedSeamTest
{
protected:
    // Each test gets a fresh program folder, which holds the guide that the main window looks for.
    TempProgramFolder folder;
};

TEST_F(HelpMenuTest, UserGuideEntryOpensTheViewerOnce)
{
    TForm1 form(folder.path());
    ASSERT_TRUE(QFile::exists(folder.table(HelpMenu::GuideFileName)));
    form.TornikHelp1->trigger();
    ASSERT_NE(form.helpMenu->Viewer(), nullptr);
    TGuideViewer *viewer = form.helpMenu->Viewer();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(seam->shown.isEmpty());
    form.TornikHelp1->trigger();
    // A second trigger keeps the same viewer instead of creating another one.
    EXPECT_EQ(form.helpMenu->Viewer(), viewer) << "a second click brings the open viewer forward";
}

TEST_F(HelpMenuTest, MissingOrDamagedGuideGivesTheReinstallMessage)
{
    TForm1 form(folder.path());
    const QString guide = folder.table(HelpMenu::GuideFileName);
    const QByteArray whole = readFile(guide);
    ASSERT_TRUE(QFile::remove(guide));
    form.TornikHelp1->trigger();
    ASSERT_EQ(seam->texts(), QStringList{QStringLiteral("Path error or file destroyed!Please reinstall the software!")});
    EXPECT_EQ(form.helpMenu->Viewer(), nullptr);

    // A third of the guide is damaged enough to be refused, and it shows the same message a second
    // time.
    writeFile(guide, whole.left(whole.size() / 3));
    form.TornikHelp1->trigger();
    EXPECT_EQ(seam->shown.size(), 2);
    EXPECT_EQ(form.helpMenu->Viewer(), nullptr);
}

TEST_F(HelpMenuTest, VersionEntryDoesNothing)
{
    TForm1 form(folder.path());
    // Compares counts of top-level windows, so any new window or message would make the test fail.
    const QWidgetList before = QApplication::topLevelWidgets();
    EXPECT_EQ(form.Version101->text(), QStringLiteral("Version 1.3"));
    form.Version101->trigger();
    EXPECT_TRUE(seam->shown.isEmpty());
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before.size());
}
