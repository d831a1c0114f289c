/*
 * Creates dialogs from a one-control template and checks four things. The system menu's texts are
 * looked up under the class name CDialog. RunModalLoop on a created dialog shows it, unless passed
 * false, without running OnInitDialog again, and it keeps running while the window is hidden. A
 * system menu item's check mark follows what OnSysCommand sets. Each modal test queues its action
 * on a zero-delay timer so that it runs inside the loop.
 */
#include "platform/window/dialog.h"

#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// clang-format off
constexpr ControlTemplate kListControls[] = {
    {ControlKind::ListView, 100, "List", 4, 4, 192, 92, kTabStop},
};
// clang-format on
const DialogTemplate kListDialog = {"List", 200, 100, 8, true, false, nullptr, kListControls};

// Translates only the texts it is asked for under the context "CDialog", and notes every
// context it was asked for.
class CDialogTranslator : public QTranslator
{
public:
    // Records every context asked for, and wraps only texts under "CDialog" in angle brackets so
    // they are recognisable. Returning an empty string means no translation.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        m_contexts.insert(QString::fromLatin1(context));
        if (qstrcmp(context, "CDialog") == 0)
            return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
        return {};
    }
    // Claims to hold translations, since a QTranslator with nothing loaded reports itself empty.
    bool isEmpty() const override { return false; }

    // Mutable because translate is const yet must record each lookup.
    mutable QSet<QString> m_contexts;
};

TEST(DialogTest, LooksUpItsTextsUnderItsOwnClassName)
{
    CDialogTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QStringList items;
    {
        CDialog dlg(kListDialog);
        dlg.Create();
        for (QAction *pAction : dlg.GetSystemMenu()->GetQMenu()->actions())
            items << pAction->text();
    }
    QCoreApplication::removeTranslator(&translator);
    // The created dialog's system menu holds just these two items, each translated under CDialog.
    EXPECT_EQ(items.join(" | ").toStdString(), "<Mi&nimize> | <&Close>");
    // Qt's own class name is never used as a context for these texts.
    EXPECT_FALSE(translator.m_contexts.contains("QDialog"));
}

// Counts its initialisations.
class CCountingDialog : public CDialog
{
public:
    CCountingDialog() : CDialog(kListDialog) {}
    int m_nInits = 0;

protected:
    bool OnInitDialog() override
    {
        ++m_nInits;
        return CDialog::OnInitDialog();
    }
};

TEST(DialogTest, ModalLoopOfACreatedWindowShowsItWithoutInitialisingItAgain)
{
    CCountingDialog dlg;
    dlg.Create();
    bool bShownInTheLoop = false;
    QTimer::singleShot(0, &dlg, [&] {
        bShownInTheLoop = dlg.isVisible();
        // Ends the loop with IDOK as its result.
        dlg.OnCommand(IDOK);
    });
    EXPECT_EQ(dlg.RunModalLoop(), IDOK);
    EXPECT_TRUE(bShownInTheLoop);
    // Create already ran OnInitDialog once; the modal loop must not run it a second time.
    EXPECT_EQ(dlg.m_nInits, 1);
}

TEST(DialogTest, ModalLoopGoesOnWhileTheWindowIsHiddenAndEndsWithTheDialog)
{
    CDialog dlg(kListDialog);
    dlg.Create();
    bool bRanHidden = false;
    QTimer::singleShot(0, &dlg, [&] {
        dlg.hide();
        // Runs on a later turn of the loop, if the loop still runs.
        QTimer::singleShot(0, &dlg, [&] {
            bRanHidden = !dlg.isVisible();
            dlg.EndDialog(IDOK);
        });
    });
    EXPECT_EQ(dlg.RunModalLoop(), IDOK);
    EXPECT_TRUE(bRanHidden);
}

TEST(DialogTest, HiddenModalLoopShowsNothingAndEndsOnCancel)
{
    CDialog dlg(kListDialog);
    dlg.Create();
    bool bShown = true;
    QTimer::singleShot(0, &dlg, [&] {
        bShown = dlg.isVisible();
        dlg.OnCommand(IDCANCEL);
    });
    // With false, the loop runs without showing the window.
    EXPECT_EQ(dlg.RunModalLoop(false), IDCANCEL);
    EXPECT_FALSE(bShown);
}

// Turns the mark of its system menu's item kItem over when it is chosen, as a handler does.
class CCheckingDialog : public CDialog
{
public:
    static constexpr std::uint32_t kItem = 0x0020;
    CCheckingDialog() : CDialog(kListDialog) {}
    int m_nChosen = 0;

protected:
    // Flips the mark by reading the current state: MF_CHECKED becomes MF_UNCHECKED, anything else
    // becomes MF_CHECKED. Other ids go to the base class.
    void OnSysCommand(std::uint32_t nID, std::intptr_t lParam) override
    {
        if (nID != kItem)
            return CDialog::OnSysCommand(nID, lParam);
        ++m_nChosen;
        CMenu *pMenu = GetSystemMenu();
        pMenu->CheckMenuItem(kItem,
                             pMenu->GetMenuState(kItem) == MF_CHECKED ? MF_UNCHECKED : MF_CHECKED);
    }
};

TEST(DialogTest, MenuItemShowsTheCheckMarkThatItsHandlerSets)
{
    CCheckingDialog dlg;
    dlg.Create();
    CMenu *pMenu = dlg.GetSystemMenu();
    constexpr std::uint32_t kItem = CCheckingDialog::kItem;
    pMenu->AppendMenu(MF_STRING, kItem, "Item");
    EXPECT_EQ(pMenu->GetMenuState(kItem), MF_UNCHECKED);
    // CheckMenuItem returns the state the item had before the call.
    EXPECT_EQ(pMenu->CheckMenuItem(kItem, MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(pMenu->GetMenuState(kItem), MF_CHECKED);
    // For an id absent from the menu, both calls answer 0xFFFFFFFF.
    EXPECT_EQ(pMenu->CheckMenuItem(0x0030, MF_CHECKED), 0xFFFFFFFFu);
    EXPECT_EQ(pMenu->GetMenuState(0x0030), 0xFFFFFFFFu);

    // Chosen: the handler sees the mark as it was, and the mark is what the handler made it.
    QAction *pItem = pMenu->GetQMenu()->actions().last();
    // The appended action carries its id as data, which is what routes a trigger to OnSysCommand.
    ASSERT_EQ(pItem->data().toUInt(), kItem);
    // The mark starts checked from the call above, so three triggers give unchecked, checked,
    // unchecked.
    for (const std::uint32_t nAfter : {MF_UNCHECKED, MF_CHECKED, MF_UNCHECKED}) {
        pItem->trigger();
        EXPECT_EQ(pMenu->GetMenuState(kItem), nAfter);
    }
    EXPECT_EQ(dlg.m_nChosen, 3);
}

}  // namespace
