#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects what the forwarder's log says while it lives; other messages go on to the handler
// before it. The test turns the log on with QLoggingCategory::setFilterRules; the rules are
// cleared again at the end.
class LogCapture
{
public:
    LogCapture()
    {
        s_pCapture = this;
        m_previous = qInstallMessageHandler(Handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_pCapture = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList m_lines;

private:
    static void Handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (qstrcmp(context.category, "ferrolink.connections") == 0)
            s_pCapture->m_lines << text;
        else
            s_pCapture->m_previous(type, context, text);
    }
    static inline LogCapture *s_pCapture = nullptr;
    QtMessageHandler m_previous = nullptr;
};
