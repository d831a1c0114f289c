#pragma once

#include <QString>
#include <QTimer>
#include <vector>

// Answers every message box that opens while it lives: records its title, text and icon, and
// presses OK. Message boxes are modal, so a test could not reach them otherwise.
class MessageBoxWatcher
{
public:
    MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher &) = delete;
    MessageBoxWatcher &operator=(const MessageBoxWatcher &) = delete;

    struct Seen
    {
        QString title;
        QString text;
        bool bWarning;
        int nButtons;
    };
    const std::vector<Seen> &Boxes() const { return m_seen; }

private:
    QTimer m_timer;
    std::vector<Seen> m_seen;
};
