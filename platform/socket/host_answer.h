#pragma once

#include "platform/socket/sock_addr.h"

#include <QObject>
#include <functional>
#include <vector>

class QHostInfo;

// Receives one answer of Qt's resolver on the GUI thread and hands it to a function. Qt is given
// the receiver and the name of its slot, so a lookup that is still under way when the program
// ends (a slow name server) holds nothing of ours: the receiver goes with its context object,
// and an answer that comes later finds no one to deliver to.
class CHostAnswer : public QObject
{
    Q_OBJECT

public:
    // The name's addresses of both families, in the resolver's order (ports 0); none when it has
    // none or the lookup failed.
    using Handler = std::function<void(const std::vector<CSockAddr> &addresses)>;

    // Starts looking up strName. handler runs once with the answer, unless Cancel is called with
    // the returned id or pContext is destroyed first.
    static int Ask(const QString &strName, QObject *pContext, Handler handler);
    // The answer of that lookup never runs; nothing for an id that has answered already.
    static void Cancel(int nLookupId);
    // True while a lookup may still run on Qt's resolver threads: one started that has not
    // answered, cancelled ones included (the resolver cannot be stopped; its answer is only
    // dropped). The end of the program waits for those threads.
    static bool AnyMayStillRun();

private slots:
    void Answered(const QHostInfo &info);

public:
    ~CHostAnswer() override;

private:
    CHostAnswer(QObject *pContext, Handler handler);

    Handler m_handler;
    int m_nLookupId = -1;
};
