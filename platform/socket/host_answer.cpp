#include "platform/socket/host_answer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <memory>
#include <unordered_map>

namespace {

// The lookups whose answer is still owed, by id. Only the GUI thread uses it.
std::unordered_map<int, CHostAnswer *> &Owed()
{
    static std::unordered_map<int, CHostAnswer *> owed;
    return owed;
}

// Lookups started that have not answered: cancelled ones stay counted.
int g_nUnanswered = 0;

}  // namespace

CHostAnswer::CHostAnswer(QObject *pContext, Handler handler)
    : QObject(pContext), m_handler(std::move(handler))
{}

CHostAnswer::~CHostAnswer()
{
    if (m_nLookupId != -1) {
        Owed().erase(m_nLookupId);
        QHostInfo::abortHostLookup(m_nLookupId);
    }
}

int CHostAnswer::Ask(const QString &strName, QObject *pContext, Handler handler)
{
    auto *pAnswer = new CHostAnswer(pContext, std::move(handler));
    pAnswer->m_nLookupId = QHostInfo::lookupHost(strName, pAnswer, SLOT(Answered(QHostInfo)));
    ++g_nUnanswered;
    Owed()[pAnswer->m_nLookupId] = pAnswer;
    return pAnswer->m_nLookupId;
}

void CHostAnswer::Cancel(int nLookupId)
{
    const auto it = Owed().find(nLookupId);
    if (it != Owed().end())
        delete it->second;
}

bool CHostAnswer::AnyMayStillRun()
{
    return g_nUnanswered > 0;
}

void CHostAnswer::Answered(const QHostInfo &info)
{
    // The handler may destroy the context, and with it this object's parent: this object leaves
    // it first, and goes when the handler returns, whatever the handler did.
    Owed().erase(m_nLookupId);
    m_nLookupId = -1;
    --g_nUnanswered;
    setParent(nullptr);
    const std::unique_ptr<CHostAnswer> pSelf(this);
    std::vector<CSockAddr> addresses;
    for (const QHostAddress &address : info.addresses()) {
        CSockAddr found;
        if (CSockAddr::Parse(address.toString(), 0, found))
            addresses.push_back(found);
    }
    const Handler handler = std::move(m_handler);
    handler(addresses);
}
