/*
 * Checks the main window's links: which address each opens, how the text line looks, the pointer
 * over each control, focus and activation by keyboard, Tab order out of the table, the accessible
 * role and press action, and the banner picture's pixel ratio. In SetUp, LinkTest clears g_opened
 * and routes opening through SetShellOpenForTesting to RecordOpen, so each open is recorded in
 * order. TearDown removes the hook before the base class tears down. Each test compares g_opened
 * with the addresses it expects, in order.
 */
#include "platform/window/shell_open.h"
#include "res/resource_ids.h"
#include "tests/event_wait.h"
#include "tests/ui/forwarding_fixture.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <utility>

namespace {

// The hook takes a plain function, which holds no state, so the record has to be global.
QStringList g_opened;
void RecordOpen(const QString &address)
{
    g_opened << address;
}

// The main window, able to forward (for rows of real connections in the table), with every
// address that a link opens recorded instead.
class LinkTest : public ForwardingTest
{
protected:
    void SetUp() override
    {
        g_opened.clear();
        SetShellOpenForTesting(RecordOpen);
        ForwardingTest::SetUp();
    }
    void TearDown() override
    {
        SetShellOpenForTesting(nullptr);
        ForwardingTest::TearDown();
    }
    QWidget *Item(int nID) { return m_pDlg->GetDlgItem(nID); }
    // Sends an enter event at (5, 5) directly to the widget, without moving the real pointer.
    static void Hover(QWidget *pWidget)
    {
        QEnterEvent event(QPointF(5, 5), pWidget->mapToGlobal(QPointF(5, 5)),
                          pWidget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(pWidget, &event);
    }
};

TEST_F(LinkTest, EachLinkOpensItsOwnAddress)
{
    // Expected: one open for each left click, in order. The right click at 517 adds nothing.
    QTest::mouseClick(Item(IDC_BANNER), Qt::LeftButton);
    // The far end of the text line, right of the last letter, is part of the link too.
    QWidget *pLine = Item(IDC_LINK);
    QTest::mouseClick(pLine, Qt::LeftButton, {}, QPoint(pLine->width() - 2, pLine->height() / 2));
    QTest::mouseClick(Item(IDC_DOWNLOAD_NOW), Qt::LeftButton);
    QTest::mouseClick(Item(IDC_BANNER), Qt::RightButton);  // only the left button opens

    EXPECT_EQ(g_opened, QStringList({CLinkBitmap::kDefaultURL, CRelayDlg::kLinkURL,
                                     CRelayDlg::kDownloadURL}));
    // The window sets its own address on the label, so the label's default never opens.
    EXPECT_FALSE(g_opened.contains(CLinkLabel::kDefaultURL)) << "replaced during initialisation";
}

TEST_F(LinkTest, EmptyTargetTakesTheControlsOwnTextAndKeepsIt)
{
    QLabel label("https://example.com/first");
    CLinkLabel link;
    ASSERT_TRUE(link.SubclassWindow(&label));
    // With an empty address, the label's text at the first click is taken and kept, so the second
    // click still opens the first text.
    link.SetURL(QString());
    QTest::mouseClick(&label, Qt::LeftButton);
    label.setText("https://example.com/second");
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(g_opened, QStringList({"https://example.com/first", "https://example.com/first"}));
}

TEST_F(LinkTest, TextLineIsTheWindowFontUnderlinedInPureBlueOnTheWindowBackground)
{
    QWidget *pLine = Item(IDC_LINK);
    QFont expected = m_pDlg->font();
    expected.setUnderline(true);
    EXPECT_EQ(pLine->font(), expected);
    EXPECT_EQ(pLine->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_FALSE(pLine->autoFillBackground());
    EXPECT_FALSE(Item(IDC_TARGET_HOST)->font().underline()) << "only the link is underlined";
}

TEST_F(LinkTest, PointerIsAHandOverTheLinksAndAnArrowOverTheButton)
{
    for (int nID : {IDC_BANNER, IDC_LINK}) {
        SCOPED_TRACE(nID);
        Hover(Item(nID));
        // Over both links the pointer is a 32 by 32 bitmap with its hot spot at (5, 0).
        EXPECT_EQ(Item(nID)->cursor().shape(), Qt::BitmapCursor);
        EXPECT_EQ(Item(nID)->cursor().hotSpot(), QPoint(5, 0));
        EXPECT_EQ(Item(nID)->cursor().pixmap().size(), QSize(32, 32));
    }
    Hover(Item(IDC_DOWNLOAD_NOW));
    EXPECT_EQ(Item(IDC_DOWNLOAD_NOW)->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(LinkTest, LinksTakeTheFocusByTabAndOpenOnEnterOrSpace)
{
    // A click opens the link but leaves the focus where it was, so the link looks as before.
    Edit(IDC_LISTEN_PORT)->setFocus();
    QTest::mouseClick(Item(IDC_LINK), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), Edit(IDC_LISTEN_PORT));

    // A picture of the unfocused link, used below to show that focus changes how it is drawn.
    const QImage resting = Item(IDC_LINK)->grab().toImage();

    Item(IDC_DOWNLOAD_NOW)->setFocus(Qt::TabFocusReason);
    // Backtab from the download button reaches the text link. Return opens it, Backtab moves on to
    // the banner, Space opens the banner, and Tab comes back to the link.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), Item(IDC_LINK));
    EXPECT_NE(Item(IDC_LINK)->grab().toImage(), resting) << "a focus frame shows where it is";
    QTest::keyClick(Item(IDC_LINK), Qt::Key_Return);
    QTest::keyClick(Item(IDC_LINK), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), Item(IDC_BANNER));
    QTest::keyClick(Item(IDC_BANNER), Qt::Key_Space);
    QTest::keyClick(Item(IDC_BANNER), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_LINK));

    EXPECT_EQ(g_opened,
              QStringList({CRelayDlg::kLinkURL, CRelayDlg::kLinkURL, CLinkBitmap::kDefaultURL}));
    EXPECT_TRUE(m_pDlg->isVisible()) << "Enter on a link is not the dialog's OK";
}

TEST_F(LinkTest, TabLeavesTheTableForTheLinksWhateverRowIsCurrent)
{
    RawListener target;
    Start(target.Port());
    Client();
    Client();
    ASSERT_TRUE(WaitForStatus(2, "Connected"));
    auto *pView = qobject_cast<QTableView *>(Item(IDC_CONNECTIONS));
    ASSERT_TRUE(RunUntil([&] { return pView->model()->rowCount() == 2; }));
    // Clicking a cell gives the table the focus, and the Tab that follows must leave the table for
    // the banner.
    QTest::mouseClick(pView->viewport(), Qt::LeftButton, {},
                      pView->visualRect(pView->model()->index(0, 0)).center());
    ASSERT_EQ(QApplication::focusWidget(), pView);
    QTest::keyClick(pView, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_BANNER)) << "Tab did not walk the cells";
}

TEST_F(LinkTest, ScreenReaderHearsLinksAndPressesThem)
{
    const QString line = static_cast<QLabel *>(Item(IDC_LINK))->text();
    // The banner's accessible name is fixed text, while the text link's name is its own label
    // text.
    for (const auto &[nID, name] :
         {std::pair{IDC_BANNER, QString("Skylark Notes 3")}, std::pair{IDC_LINK, line}}) {
        SCOPED_TRACE(nID);
        QAccessibleInterface *pLink = QAccessible::queryAccessibleInterface(Item(nID));
        ASSERT_NE(pLink, nullptr);
        EXPECT_EQ(pLink->role(), QAccessible::Link);
        EXPECT_EQ(pLink->text(QAccessible::Name), name);
        ASSERT_NE(pLink->actionInterface(), nullptr);
        pLink->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    EXPECT_EQ(g_opened, QStringList({CLinkBitmap::kDefaultURL, CRelayDlg::kLinkURL}));

    // A label that a screen reader knew before it became a link is heard as a link from then on.
    QLabel label("Ferrolink");
    // The label is first queried as static text, so that its accessible interface exists before
    // SubclassWindow.
    ASSERT_EQ(QAccessible::queryAccessibleInterface(&label)->role(), QAccessible::StaticText);
    CLinkLabel link;
    link.SubclassWindow(&label);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&label)->role(), QAccessible::Link);
}

// Run at scale 1 and, by its own CTest entry, at QT_SCALE_FACTOR=2.
TEST_F(LinkTest, BannerPictureHasThePixelsOfTheScreensScale)
{
    auto *pBanner = qobject_cast<QLabel *>(Item(IDC_BANNER));
    ASSERT_NE(pBanner, nullptr);
    const QPixmap picture = pBanner->pixmap();
    // The picture's ratio is 2 on screens scaled by 2 or more, and 1 otherwise. At a scale factor
    // of 2 that gives 1218 by 172 pixels, still 609 by 86 in logical size.
    const qreal expected = pBanner->devicePixelRatioF() >= 2 ? 2.0 : 1.0;
    EXPECT_EQ(picture.devicePixelRatio(), expected);
    EXPECT_EQ(picture.size(), QSize(609, 86) * expected);
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(609, 86));
}

}  // namespace
