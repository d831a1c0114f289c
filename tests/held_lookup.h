#pragma once

#include "platform/socket/host_lookup.h"

#include <QString>
#include <QStringList>
#include <vector>

// A resolver for tests, in place of the system's while it lives: every lookup is held until the
// test answers it, or answered through the event loop as soon as it starts (AnswerAtOnce).
class HeldLookups
{
public:
    HeldLookups();
    ~HeldLookups();
    HeldLookups(const HeldLookups &) = delete;
    HeldLookups &operator=(const HeldLookups &) = delete;

    struct Lookup
    {
        QString name;
        HostLookup::Answer answer;
        bool bCancelled = false;
        bool bAnswered = false;
    };

    std::size_t Count() const { return m_lookups.size(); }
    const Lookup &At(std::size_t i) const { return m_lookups.at(i); }
    // Answers lookup i with an address (IPv4 or IPv6 text), with several in the resolver's order,
    // or that the name has none.
    void Answer(std::size_t i, const char *address);
    void Answer(std::size_t i, const QStringList &addresses);
    void AnswerNotFound(std::size_t i);
    // The next nCount lookups are answered with dotted, from the event loop, as they start.
    void AnswerAtOnce(int nCount, const char *dotted);

private:
    static int Start(const QString &name, QObject *pContext, HostLookup::Answer answer);
    static void Cancel(int nId);

    static HeldLookups *s_pCurrent;
    std::vector<Lookup> m_lookups;
    int m_nAnswerAtOnce = 0;
    const char *m_atOnce = nullptr;
};
