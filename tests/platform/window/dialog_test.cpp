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
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        m_contexts.insert(QString::fromLatin1(context));
        if (qstrcmp(context, "CDialog") == 0)
            return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
        return {};
    }
    bool isEmpty() const override { return false; }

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
    EXPECT_EQ(items.join(" | ").toStdString(), "<Mi&nimize> | <&Close>");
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
        dlg.OnCommand(IDOK);
    });
    EXPECT_EQ(dlg.RunModalLoop(), IDOK);
    EXPECT_TRUE(bShownInTheLoop);
    EXPECT_EQ(dlg.m_nInits, 1);
}

}  // namespace
