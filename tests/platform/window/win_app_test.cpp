/*
 * Checks that AfxChooseEventDispatcher sets QT_NO_GLIB to a non-empty value and that
 * AfxForgetEventDispatcherChoice restores what was there before: unset, or the user's own value.
 * It also checks that the running application's dispatcher is not Glib-based and that no choice
 * leaks into the environment.
 */
#include "platform/window/win_app.h"
#include "tests/test_main.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <gtest/gtest.h>

namespace {

TEST(EventDispatcherTest, ChoiceIsTakenBackUnlessTheUserMadeIt)
{
    // Saves the suite's own value so that the test leaves the environment as it found it.
    const bool bWasSet = qEnvironmentVariableIsSet("QT_NO_GLIB");
    const QByteArray saved = qgetenv("QT_NO_GLIB");
    const char *const kBefore[] = {nullptr, "1"};
    for (const char *before : kBefore) {
        SCOPED_TRACE(before ? before : "(unset)");
        if (before)
            qputenv("QT_NO_GLIB", before);
        else
            qunsetenv("QT_NO_GLIB");
        AfxChooseEventDispatcher();
        EXPECT_FALSE(qEnvironmentVariableIsEmpty("QT_NO_GLIB")) << "set while the app is made";
        AfxForgetEventDispatcherChoice();
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_NO_GLIB"), before != nullptr);
        if (before) {
            EXPECT_EQ(qgetenv("QT_NO_GLIB"), QByteArray(before));
        }
    }
    if (bWasSet)
        qputenv("QT_NO_GLIB", saved);
    else
        qunsetenv("QT_NO_GLIB");
}

TEST(EventDispatcherTest, ApplicationPollsWithoutGlibAndPassesNoChoiceOn)
{
    const QString dispatcher =
        QString::fromLatin1(QAbstractEventDispatcher::instance()->metaObject()->className());
    // The application in the test main was made through the same choose-then-forget sequence.
    EXPECT_FALSE(dispatcher.contains("Glib", Qt::CaseInsensitive)) << dispatcher.toStdString();
    // A QT_NO_GLIB present at start is the user's choice and stays.
    if (!SuiteStartedWithQtNoGlib()) {
        EXPECT_FALSE(qEnvironmentVariableIsSet("QT_NO_GLIB"))
            << "a browser started from a link would inherit it";
    }
}

}  // namespace
