/*
 * Tests the main forwarding window through RelayDlgFixture, which opens it on a host whose
 * addresses the test picks. It covers the defaults with and without host addresses. It checks how
 * a late answer to the host's own-name lookup reorders both interface lists while keeping choices
 * already made. It also checks how the port fields are read and rejected, the keys and menus,
 * labels, tab order and placement against the dialog template, whether every text fits its control
 * in two fonts, the About icon's scale, and start-up when the socket layer fails. The held-lookup
 * tests install their own address sources and create the window by hand.
 */
#include "app/relay_app.h"
#include "platform/socket/socket_api.h"
#include "platform/window/dialog_units.h"
#include "platform/window/win_app.h"
#include "res/resource_ids.h"
#include "res/resources.h"
#include "tests/message_box_watcher.h"
#include "tests/ui/relay_dlg_fixture.h"
#include "ui/about_dlg.h"

#include <QAccessible>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

using MainWindowTest = RelayDlgFixture;

// qobject_cast gives null when the id does not name a combo box.
QComboBox *Combo(CRelayDlg &dlg, int nID)
{
    return qobject_cast<QComboBox *>(dlg.GetDlgItem(nID));
}

// Collects the entries in display order, so a whole list can be compared at once.
QStringList Items(QComboBox *pCombo)
{
    QStringList items;
    for (int i = 0; i < pCombo->count(); ++i)
        items << pCombo->itemText(i);
    return items;
}

// The list's addresses, and its every-interface entry last.
QStringList Listed(int nID, const QStringList &addresses)
{
    // Appends the entry for every interface. The client list and the forwarding list each have
    // their own text for it.
    return addresses + QStringList{nID == IDC_CLIENT_INTERFACE
                                       ? CRelayDlg::kAllClientInterfaces
                                       : CRelayDlg::kAnyForwardingInterface};
}

TEST_F(MainWindowTest, ShowsTheDefaultsOfAHostWithAddresses)
{
    OpenWindow(TwoAddresses);
    EXPECT_EQ(m_pDlg->windowTitle(), "Ferrolink");
    for (int nID : {IDC_CLIENT_INTERFACE, IDC_FORWARDING_INTERFACE}) {
        SCOPED_TRACE(nID);
        EXPECT_EQ(Items(Combo(*m_pDlg, nID)), Listed(nID, {"127.0.0.1", "127.0.0.2"}));
        // The first host address is chosen by default in both lists.
        EXPECT_EQ(Combo(*m_pDlg, nID)->currentIndex(), 0);
    }
    EXPECT_EQ(Edit(IDC_TARGET_HOST)->text(), "127.0.0.1");
    // The default ports, which are the same with or without host addresses.
    EXPECT_EQ(Edit(IDC_LISTEN_PORT)->text(), "45689");
    EXPECT_EQ(Edit(IDC_TARGET_PORT)->text(), "45690");
    // No listener exists before forwarding starts, and the empty table already has its four
    // columns.
    EXPECT_EQ(m_pDlg->Listener(), nullptr);
    EXPECT_EQ(m_pDlg->Connections().GetItemCount(), 0);
    EXPECT_EQ(m_pDlg->Connections().GetColumnCount(), 4);
    EXPECT_EQ(QApplication::focusWidget(), Edit(IDC_LISTEN_PORT));
}

TEST_F(MainWindowTest, ShowsOnlyTheEveryInterfaceEntriesAndNoHostForAHostWithoutAddress)
{
    MessageBoxWatcher boxes;
    OpenWindow(NoAddress);
    for (int nID : {IDC_CLIENT_INTERFACE, IDC_FORWARDING_INTERFACE}) {
        EXPECT_EQ(Items(Combo(*m_pDlg, nID)), Listed(nID, {}));
        EXPECT_EQ(Combo(*m_pDlg, nID)->currentIndex(), -1) << "nothing chosen for the user";
    }
    EXPECT_EQ(Edit(IDC_TARGET_HOST)->text(), "");
    EXPECT_EQ(Edit(IDC_LISTEN_PORT)->text(), "45689");
    EXPECT_EQ(Edit(IDC_TARGET_PORT)->text(), "45690");
    // Pending events are run so that any report posted to the loop would be seen by the check
    // below.
    QApplication::processEvents();
    EXPECT_TRUE(boxes.Boxes().empty()) << "nothing is reported";
}

// A resolver that answers the host's own name only when the test says.
OwnNameAnswer g_heldAnswer;
// Keeps the callback instead of answering, so the test decides when the lookup answers and with
// which addresses.
void HoldOwnName(QObject *, OwnNameAnswer answer)
{
    g_heldAnswer = std::move(answer);
}
// Interface addresses that are there at once, before any name lookup answers.
std::vector<InterfaceAddress> TwoLoopbackInterfaces()
{
    return {{"127.0.0.1", true}, {"127.0.0.2", true}};
}

TEST_F(MainWindowTest, ShowsAndAnswersAtOnceWhileTheOwnNameLookupIsHeld)
{
    // The sources are set directly rather than through OpenWindow, because it would wait for an
    // answer this resolver holds back.
    SetLocalAddressSourcesForTesting(HoldOwnName, TwoLoopbackInterfaces);
    m_pDlg = std::make_unique<CRelayDlg>();
    m_pDlg->Create();
    m_pDlg->show();
    // One turn of the loop lets the window ask for its own name.
    QApplication::processEvents();
    ASSERT_TRUE(g_heldAnswer) << "the lookup was asked for and is held";

    // The interfaces' addresses are there at once, and the window works.
    QComboBox *pClient = Combo(*m_pDlg, IDC_CLIENT_INTERFACE);
    QComboBox *pForwarding = Combo(*m_pDlg, IDC_FORWARDING_INTERFACE);
    EXPECT_EQ(Items(pClient), Listed(IDC_CLIENT_INTERFACE, {"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(Edit(IDC_TARGET_HOST)->text(), "127.0.0.1");
    pForwarding->setCurrentIndex(1);  // the user's choice
    // Listen port 0 lets the system pick a free port.
    Edit(IDC_LISTEN_PORT)->setText("0");
    m_pDlg->OnStartForwarding();
    ASSERT_NE(m_pDlg->Listener(), nullptr);
    EXPECT_NE(m_pDlg->Listener()->GetSocketHandle(), INVALID_SOCKET);

    // The answer comes: the lists take the order they would have had with it from the start,
    // the untouched choices move to the new first address, the user's stays.
    g_heldAnswer({"192.168.7.7", "127.0.1.1", "127.0.0.2"});
    const QStringList expected = {"192.168.7.7", "127.0.1.1", "127.0.0.2", "127.0.0.1"};
    EXPECT_EQ(Items(pClient), Listed(IDC_CLIENT_INTERFACE, expected));
    EXPECT_EQ(Items(pForwarding), Listed(IDC_FORWARDING_INTERFACE, expected));
    EXPECT_EQ(pClient->currentText(), "192.168.7.7");
    EXPECT_EQ(pForwarding->currentText(), "127.0.0.2");
    EXPECT_EQ(Edit(IDC_TARGET_HOST)->text(), "192.168.7.7");
    EXPECT_NE(m_pDlg->Listener()->GetSocketHandle(), INVALID_SOCKET) << "forwarding goes on";
    // Cleared so the next test starts with nothing held, and its ASSERT_TRUE(g_heldAnswer) checks
    // a fresh request.
    g_heldAnswer = nullptr;
}

TEST_F(MainWindowTest, TypedTargetHostStaysWhenTheOwnNameAnswersLate)
{
    SetLocalAddressSourcesForTesting(HoldOwnName, TwoLoopbackInterfaces);
    m_pDlg = std::make_unique<CRelayDlg>();
    m_pDlg->Create();
    // Typed before the loop's first turn, so the text counts as the user's when the answer comes.
    Edit(IDC_TARGET_HOST)->setText("intranet");
    QApplication::processEvents();  // the window's first turn asks for the name
    ASSERT_TRUE(g_heldAnswer);
    g_heldAnswer({"10.9.8.7"});
    EXPECT_EQ(Edit(IDC_TARGET_HOST)->text(), "intranet");
    // The untouched client list still moves to the first answered address.
    EXPECT_EQ(Combo(*m_pDlg, IDC_CLIENT_INTERFACE)->currentText(), "10.9.8.7");
    g_heldAnswer = nullptr;
}

TEST_F(MainWindowTest, ChoicesMadeForTheUserStayWhenTheOwnNameAnswersLate)
{
    SetLocalAddressSourcesForTesting(HoldOwnName, TwoLoopbackInterfaces);
    m_pDlg = std::make_unique<CRelayDlg>();
    m_pDlg->Create();
    QComboBox *pClient = Combo(*m_pDlg, IDC_CLIENT_INTERFACE);
    QComboBox *pForwarding = Combo(*m_pDlg, IDC_FORWARDING_INTERFACE);

    // The defaults themselves, chosen: only the untouched list follows the new first address.
    EXPECT_TRUE(m_pDlg->ChooseClientInterface("127.0.0.1"));
    m_pDlg->ChooseTargetHost("127.0.0.1");
    EXPECT_FALSE(m_pDlg->ChooseForwardingInterface("10.9.8.7")) << "not yet in the list";
    EXPECT_EQ(pForwarding->currentText(), "127.0.0.1") << "left as it was";
    QApplication::processEvents();  // the window's first turn asks for the name
    ASSERT_TRUE(g_heldAnswer);
    g_heldAnswer({"10.9.8.7"});
    EXPECT_EQ(pClient->currentText(), "127.0.0.1");
    EXPECT_EQ(Edit(IDC_TARGET_HOST)->text(), "127.0.0.1");
    // Only the forwarding list was never chosen successfully, so it alone follows the new first
    // address.
    EXPECT_EQ(pForwarding->currentText(), "10.9.8.7");
    g_heldAnswer = nullptr;

    // "" is the every-interface entry of each list.
    EXPECT_TRUE(m_pDlg->ChooseClientInterface(""));
    EXPECT_TRUE(m_pDlg->ChooseForwardingInterface(""));
    EXPECT_EQ(pClient->currentText(), CRelayDlg::kAllClientInterfaces);
    EXPECT_EQ(pForwarding->currentText(), CRelayDlg::kAnyForwardingInterface);
}

TEST_F(MainWindowTest, RejectedPortFieldStopsTheExchange)
{
    struct
    {
        int nRejected;
        // A fresh window starts from 45689 and 45690. Listen is read before target, so a bad
        // listen field leaves both defaults. A bad target field leaves target at 45690 after
        // listen has read 1234.
        std::uint32_t listenAfter;
        std::uint32_t targetAfter;
    } const kCases[] = {
        // A rejected listen port leaves both ports; a rejected target port only itself.
        {IDC_LISTEN_PORT, 45689, 45690},
        {IDC_TARGET_PORT, 1234, 45690},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.nRejected);
        OpenWindow();
        Edit(IDC_TARGET_HOST)->setText("target.example");
        Edit(IDC_LISTEN_PORT)->setText("1234");
        Edit(IDC_TARGET_PORT)->setText("4321");
        // The space makes "8 0" something other than a positive integer.
        Edit(c.nRejected)->setText("8 0");

        MessageBoxWatcher boxes;
        // UpdateData(true) reads the fields into the members and stops at the first bad one, with
        // a single warning box.
        EXPECT_FALSE(m_pDlg->UpdateData(true));
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "Please enter a positive integer.");
        EXPECT_EQ(boxes.Boxes()[0].title, AfxGetAppName());
        EXPECT_TRUE(boxes.Boxes()[0].bWarning);
        EXPECT_EQ(boxes.Boxes()[0].nButtons, 1);

        EXPECT_EQ(m_pDlg->m_strTargetHost, "target.example") << "read before the ports";
        EXPECT_EQ(m_pDlg->m_nListenPort, c.listenAfter);
        EXPECT_EQ(m_pDlg->m_nTargetPort, c.targetAfter);
        EXPECT_EQ(Edit(c.nRejected)->text(), "8 0") << "left as typed";
        // Focus and a full selection go back to the rejected field, so the user can type over it.
        EXPECT_EQ(m_pDlg->focusWidget(), Edit(c.nRejected));
        EXPECT_EQ(Edit(c.nRejected)->selectedText(), "8 0");
        // Each case opens its own window, so the last one is torn down here. The fixture's
        // TearDown runs once more after the loop.
        TearDown();
    }
}

TEST_F(MainWindowTest, EnterClosesOnlyAnAcceptedForm)
{
    OpenWindow();
    Edit(IDC_LISTEN_PORT)->setText("abc");
    {
        MessageBoxWatcher boxes;
        // Return in a text field accepts the form, which reads the fields first. The bad port
        // gives one box, and the window stays open.
        QTest::keyClick(Edit(IDC_TARGET_HOST), Qt::Key_Return);
        EXPECT_EQ(boxes.Boxes().size(), 1u);
    }
    EXPECT_TRUE(m_pDlg->isVisible()) << "a rejected form keeps the window open";

    Edit(IDC_LISTEN_PORT)->setText("7000");
    // The keypad's Enter works like Return once the form reads cleanly.
    QTest::keyClick(Edit(IDC_TARGET_HOST), Qt::Key_Enter);
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(m_pDlg->result(), QDialog::Accepted);
    EXPECT_EQ(m_pDlg->m_nListenPort, 7000u);
}

TEST_F(MainWindowTest, EscapeClosesWithoutReadingTheForm)
{
    OpenWindow();
    Edit(IDC_LISTEN_PORT)->setText("abc");
    Edit(IDC_TARGET_HOST)->setText("elsewhere");
    MessageBoxWatcher boxes;
    QTest::keyClick(Edit(IDC_LISTEN_PORT), Qt::Key_Escape);
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(m_pDlg->result(), QDialog::Rejected);
    // Still the default: neither "elsewhere" nor "abc" was read, so no box appeared either.
    EXPECT_EQ(m_pDlg->m_strTargetHost, "127.0.0.1");
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(MainWindowTest, EnterOnAButtonPressesIt)
{
    OpenWindow();
    auto *pStop = m_pDlg->GetDlgItem(IDC_STOP);
    pStop->setFocus();
    // Return on a focused button presses that button instead of accepting the form.
    QTest::keyClick(pStop, Qt::Key_Return);
    EXPECT_TRUE(m_pDlg->isVisible()) << "Stop was pressed, not OK";
}

TEST_F(MainWindowTest, SystemMenuHasTheAboutItemThatOpensTheAboutBox)
{
    OpenWindow();
    QMenu *pSysMenu = m_pDlg->GetSystemMenu()->GetQMenu();
    const QList<QAction *> actions = pSysMenu->actions();
    // The separator at index 2 sets the first two actions apart from the three added items.
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "&About Ferrolink...");
    EXPECT_EQ(actions[4]->text(), "Forwarding &Options…");
    EXPECT_EQ(actions[5]->text(), "&Save as Forward…");

    QString seenTitle;
    bool bMainWaits = false;
    // The About box is modal, so trigger blocks. A 5 ms timer, serviced by the modal loop, finds
    // the box, records its title and whether it is the active modal widget, then closes it with
    // Escape.
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget *pWidget : QApplication::topLevelWidgets()) {
            if (auto *pAbout = dynamic_cast<CAboutDlg *>(pWidget); pAbout && pAbout->isVisible()) {
                seenTitle = pAbout->windowTitle();
                bMainWaits =
                    QApplication::activeModalWidget() == pAbout;  // main window input waits
                QTest::keyClick(pAbout, Qt::Key_Escape);
            }
        }
    });
    closer.start();
    actions[3]->trigger();  // returns once the modal About box has closed
    EXPECT_EQ(seenTitle, "About Ferrolink");
    EXPECT_TRUE(bMainWaits);
    EXPECT_TRUE(m_pDlg->isVisible());
}

TEST_F(MainWindowTest, LabelsNameTheirFieldsAndTabFollowsTheTemplate)
{
    OpenWindow();
    const struct
    {
        const char *label;
        int nField;
    } kBuddies[] = {{"Port to Listen:", IDC_LISTEN_PORT},
                    {"Allowed:", IDC_ALLOWED_CLIENTS},
                    {"IP:", IDC_TARGET_HOST},
                    {"Port:", IDC_TARGET_PORT}};
    for (const auto &b : kBuddies) {
        SCOPED_TRACE(b.label);
        // Every label with the text is checked, and one is enough to set bFound.
        bool bFound = false;
        for (QLabel *pLabel : m_pDlg->findChildren<QLabel *>()) {
            if (pLabel->text() == b.label) {
                EXPECT_EQ(pLabel->buddy(), m_pDlg->GetDlgItem(b.nField));
                bFound = true;
            }
        }
        EXPECT_TRUE(bFound);
    }
    // The two "Interface:" labels share a text, so each must point at one of the two interface
    // lists.
    int nInterfaceLabels = 0;
    for (QLabel *pLabel : m_pDlg->findChildren<QLabel *>()) {
        if (pLabel->text() == "Interface:") {
            EXPECT_TRUE(pLabel->buddy() == m_pDlg->GetDlgItem(IDC_CLIENT_INTERFACE) ||
                        pLabel->buddy() == m_pDlg->GetDlgItem(IDC_FORWARDING_INTERFACE));
            ++nInterfaceLabels;
        }
    }
    EXPECT_EQ(nInterfaceLabels, 2);

    // The template's order, with the two links before the advertisement's button.
    const int kTabOrder[] = {IDC_LISTEN_PORT, IDC_ALLOWED_CLIENTS,  IDC_TARGET_PORT,
                             IDC_TARGET_HOST, IDC_CLIENT_INTERFACE, IDC_START_FORWARDING,
                             IDC_STOP,        IDC_CONNECTIONS,      IDC_BANNER,
                             IDC_LINK,        IDC_DOWNLOAD_NOW,     IDC_FORWARDING_INTERFACE};
    // Follows the focus chain from each control, skipping widgets that take no focus or are
    // hidden, and expects the next control listed.
    for (std::size_t i = 0; i + 1 < std::size(kTabOrder); ++i) {
        SCOPED_TRACE(kTabOrder[i]);
        QWidget *pNext = m_pDlg->GetDlgItem(kTabOrder[i])->nextInFocusChain();
        while (pNext->focusPolicy() == Qt::NoFocus || !pNext->isVisible())
            pNext = pNext->nextInFocusChain();
        EXPECT_EQ(pNext, m_pDlg->GetDlgItem(kTabOrder[i + 1]));
    }
}

TEST_F(MainWindowTest, ControlsInsideAGroupBoxAreItsChildrenAtTheirOwnPlace)
{
    OpenWindow();
    // Dialog base units from the window's font turn template units into pixels through
    // MapDialogRect below.
    const QSize units = DialogBaseUnits(m_pDlg->font());
    // Places are compared in the coordinates of the connection list's parent, the area the
    // template lays out.
    QWidget *pClient = m_pDlg->GetDlgItem(IDC_CONNECTIONS)->parentWidget();
    for (const ControlTemplate &control : kRelayDialogTemplate.controls) {
        // Group boxes are not checked as controls; they only serve as frames to find each
        // control's group.
        if (control.kind == ControlKind::GroupBox)
            continue;
        const QRect rect(control.x, control.y, control.cx, control.cy);
        // A drop-down list's height counts its dropped list: only its top is taken here.
        const QRect closed = control.kind == ControlKind::DropList
                                 ? QRect(control.x, control.y, control.cx, 1)
                                 : rect;
        const char *group = nullptr;
        // A control belongs to the last group box, in template order, whose rectangle holds the
        // control's top strip.
        for (const ControlTemplate &box : kRelayDialogTemplate.controls) {
            if (box.kind == ControlKind::GroupBox &&
                QRect(box.x, box.y, box.cx, box.cy).contains(closed))
                group = box.text;
        }
        // The widget made for this row of the template: by id, or by text and place.
        const QRect expected = MapDialogRect(rect, units);
        // Controls without a positive id are found among the labels by their text and by sitting
        // at the expected top-left.
        QWidget *pWidget = control.nID > 0 ? m_pDlg->GetDlgItem(control.nID) : nullptr;
        for (QLabel *pLabel : m_pDlg->findChildren<QLabel *>()) {
            if (pWidget == nullptr && pLabel->text() == control.text &&
                pLabel->mapTo(pClient, QPoint(0, 0)) == expected.topLeft())
                pWidget = pLabel;
        }
        SCOPED_TRACE(control.text ? control.text : std::to_string(control.nID).c_str());
        ASSERT_NE(pWidget, nullptr);
        EXPECT_EQ(pWidget->mapTo(pClient, QPoint(0, 0)), expected.topLeft()) << "same place";
        EXPECT_EQ(pWidget->width(), expected.width());
        auto *pGroup = qobject_cast<QGroupBox *>(pWidget->parentWidget());
        // Compares the real parent group's title with the template's. "(none)" stands for no group
        // on either side.
        EXPECT_EQ(pGroup ? pGroup->title().toStdString() : "(none)", group ? group : "(none)");

        // What a screen reader finds around the control: its group, named by the caption.
        QAccessibleInterface *pParent = QAccessible::queryAccessibleInterface(pWidget)->parent();
        if (group) {
            EXPECT_EQ(pParent->role(), QAccessible::Grouping);
            EXPECT_EQ(pParent->text(QAccessible::Name), group);
        }
    }
    // The window has exactly two group boxes.
    EXPECT_EQ(m_pDlg->findChildren<QGroupBox *>().size(), 2);
}

TEST_F(MainWindowTest, MenuBarHoldsTheConnectionCommands)
{
    OpenWindow();
    const QList<QAction *> top = m_pDlg->GetMenuBar()->actions();
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top[0]->text(), "Manage Connections");
    QStringList items;
    for (QAction *pAction : top[0]->menu()->actions())
        items << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
    EXPECT_EQ(items, QStringList({"ReConnect", "-", "Disconnect", "-", "Close Connection"}));
}

// Every text of the dialog that needs more room than its control gives it: a label's text as
// the label lays it out (wrapped at words where it wraps), a button's caption with the style's
// margin, a group's caption inside its frame.
QStringList TextsThatDoNotFit(const CDialog &dlg)
{
    // One message per text that overflows, giving the size needed and the size given. An empty
    // list means every text fits.
    QStringList misfits;
    const auto note = [&](const QString &text, QSize needed, QSize room) {
        // Being too wide or too tall is enough on its own.
        if (needed.width() > room.width() || needed.height() > room.height())
            misfits << QString("\"%1\" needs %2x%3, has %4x%5")
                           .arg(text)
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(room.width())
                           .arg(room.height());
    };
    for (QLabel *pLabel : dlg.findChildren<QLabel *>()) {
        if (pLabel->text().isEmpty())
            continue;  // a picture
        const QRect room = pLabel->contentsRect();
        // The text is laid out with the label's own alignment and wrapping inside its contents
        // rect, so a wrapping label is measured over several lines.
        const int nFlags = int(pLabel->alignment()) | (pLabel->wordWrap() ? Qt::TextWordWrap : 0);
        note(pLabel->text(),
             pLabel->fontMetrics().boundingRect(room, nFlags, pLabel->text()).size(), room.size());
    }
    for (QPushButton *pButton : dlg.findChildren<QPushButton *>()) {
        QStyleOptionButton option;
        option.initFrom(pButton);
        option.text = pButton->text();
        // The style's contents rectangle is the room inside the button's frame. The style's button
        // margin is added to the caption's width.
        const QRect room =
            pButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option, pButton);
        const int nMargin =
            pButton->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, pButton);
        note(pButton->text(),
             pButton->fontMetrics().size(Qt::TextShowMnemonic, pButton->text()) + QSize(nMargin, 0),
             room.size());
    }
    for (QGroupBox *pGroup : dlg.findChildren<QGroupBox *>()) {
        QStyleOptionGroupBox option;
        option.initFrom(pGroup);
        option.text = pGroup->title();
        option.textAlignment = pGroup->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        // The caption's rectangle as the style places it, which must lie wholly inside the group
        // box.
        const QRect caption = pGroup->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                              QStyle::SC_GroupBoxLabel, pGroup);
        if (!pGroup->rect().contains(caption))
            misfits << QString("caption \"%1\" leaves its frame").arg(pGroup->title());
    }
    return misfits;
}

// Both dialogs, laid out in the Debian desktop's default font and in a Helvetica-like one,
// show every text whole.
TEST(DialogTextTest, EveryTextFitsItsControlInDejaVuSansAndNimbusSans)
{
    // The application font is put back after the loop, so later tests get the original.
    const QFont original = QApplication::font();
    for (const char *family : {"DejaVu Sans", "Nimbus Sans"}) {
        SCOPED_TRACE(family);
        QApplication::setFont(QFont(QString::fromLatin1(family)));
        // One long interface address and a lookup that never answers. The lists hold a wide entry
        // without waiting on the event loop.
        SetLocalAddressSourcesForTesting(
            [](QObject *, OwnNameAnswer) {},
            [] {
                return std::vector<InterfaceAddress>{{"192.168.100.200", true}};
            });
        CRelayDlg dlg;
        dlg.Create();
        // Reset as soon as the window is made, so the sources do not reach the About box or later
        // tests.
        SetLocalAddressSourcesForTesting(nullptr, nullptr);
        CAboutDlg about;
        about.Create();
        for (const CDialog *pDlg : std::initializer_list<const CDialog *>{&dlg, &about}) {
            SCOPED_TRACE(pDlg->windowTitle().toStdString());
            // The font must really be installed. A substituted family would measure with the wrong
            // metrics.
            ASSERT_TRUE(QFontInfo(pDlg->font()).family().startsWith(family))
                << QFontInfo(pDlg->font()).family().toStdString()
                << ": scripts/test.sh installs the fonts";
            EXPECT_EQ(TextsThatDoNotFit(*pDlg).join("; ").toStdString(), "");
        }
    }
    QApplication::setFont(original);
}

// The About box's icon at the screen's scale shows the icon drawn for that many pixels, not the
// 32-pixel drawing stretched.
TEST(DialogPictureTest, AboutIconIsDrawnForTheScreensScale)
{
    CAboutDlg about;
    about.Create();
    const QLabel *pIcon = nullptr;
    for (const QLabel *pLabel : about.findChildren<QLabel *>())
        if (!pLabel->pixmap().isNull())
            pIcon = pLabel;
    ASSERT_NE(pIcon, nullptr);
    // At a device pixel ratio of 2 or more the @2x drawing is expected; below that, the 32-pixel
    // one.
    const bool bDouble = pIcon->devicePixelRatioF() >= 2;
    const QPixmap picture = pIcon->pixmap();
    // Whatever the ratio, the pixmap's logical size stays 32 by 32.
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(32, 32));
    const QImage drawn(bDouble ? ":/res/icon32@2x.png" : ":/res/icon32.png");
    ASSERT_FALSE(drawn.isNull());
    // Both images are brought to one format, so equality compares pixels and not storage layout.
    EXPECT_EQ(picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// A socket initialiser that always fails, for the start-up test.
bool FailingSocketInit()
{
    return false;
}

TEST(StartUpTest, FailedSocketLayerShowsItsMessageAndNoWindow)
{
    // The failure is injected before the app starts. The hook is cleared right after InitInstance,
    // so later tests get the real one.
    SetSocketInitForTesting(FailingSocketInit);
    MessageBoxWatcher boxes;
    CRelayApp app;
    EXPECT_FALSE(app.InitInstance());
    SetSocketInitForTesting(nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Windows sockets initialization failed.");
    // No main window may be visible after the failed start.
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        EXPECT_FALSE(dynamic_cast<CRelayDlg *>(pWidget) && pWidget->isVisible());
}

}  // namespace
