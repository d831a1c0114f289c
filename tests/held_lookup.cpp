/*
 * Stands in for the system resolver by installing static start and cancel hooks into HostLookup
 * that reach the one live HeldLookups through s_pCurrent. Start records each lookup and may
 * schedule an immediate answer; the Answer methods mark a lookup and call its stored callback.
 */
#include "tests/held_lookup.h"

#include "platform/socket/socket_api.h"

#include <QTimer>

HeldLookups *HeldLookups::s_pCurrent = nullptr;

HeldLookups::HeldLookups()
{
    s_pCurrent = this;
    HostLookup::SetForTesting(Start, Cancel);
}

HeldLookups::~HeldLookups()
{
    HostLookup::SetForTesting(nullptr, nullptr);
    s_pCurrent = nullptr;
}

int HeldLookups::Start(const QString &name, QObject *pContext, HostLookup::Answer answer)
{
    HeldLookups &self = *s_pCurrent;
    // The id returned is the index plus one, so the first lookup gets id 1, and Cancel subtracts
    // one to find it.
    self.m_lookups.push_back({name, std::move(answer)});
    const std::size_t i = self.m_lookups.size() - 1;
    if (self.m_nAnswerAtOnce > 0) {
        --self.m_nAnswerAtOnce;
        const char *dotted = self.m_atOnce;
        // dotted is captured as a pointer, so the caller's string must outlive the event-loop turn
        // that answers.
        QTimer::singleShot(0, pContext, [&self, i, dotted] { self.Answer(i, dotted); });
    }
    return static_cast<int>(i + 1);
}

void HeldLookups::Cancel(int nId)
{
    // at() throws for an id that Start never returned.
    s_pCurrent->m_lookups.at(static_cast<std::size_t>(nId - 1)).bCancelled = true;
}

void HeldLookups::Answer(std::size_t i, const char *address)
{
    Answer(i, QStringList{QString::fromLatin1(address)});
}

void HeldLookups::Answer(std::size_t i, const QStringList &addresses)
{
    Lookup &lookup = m_lookups.at(i);
    lookup.bAnswered = true;
    std::vector<CSockAddr> found;
    for (const QString &text : addresses) {
        CSockAddr address;
        // Text that does not parse is dropped, so the callback may receive fewer addresses than
        // given.
        if (CSockAddr::Parse(text, 0, address))
            found.push_back(address);
    }
    lookup.answer(0, found);
}

void HeldLookups::AnswerNotFound(std::size_t i)
{
    Lookup &lookup = m_lookups.at(i);
    lookup.bAnswered = true;
    lookup.answer(WSAHOST_NOT_FOUND, {});
}

void HeldLookups::AnswerAtOnce(int nCount, const char *dotted)
{
    m_nAnswerAtOnce = nCount;
    m_atOnce = dotted;
}
